/*
 * Decides what a client gets for a path (a record alone, a whole content or a delta) and sends it
 * from the requested offset. Choose fills a Pinned with the record, the data file's path and the
 * delta flag, and Send turns that into a reply. A plain download runs the two back to back. A
 * resumed one stores the choice under its token in between, so later requests skip Choose and
 * carry on in the same data file.
 */
#include "testserver/download-service.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-common.h"
#include "libquilcat/lib/bio/file-region.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "testserver/error-numbers.h"
#include "testserver/exchange.h"
#include "testserver/file-size.h"
#include "testserver/server-log.h"

using DriftvaleApplication::UniqueFd;
namespace FileRegion = DriftvaleApplication::FileRegion;

namespace {

using Integer = PObject::integer_type;

} // namespace

DownloadService::DownloadService(const ChangeLog& changes, const ContentStore& store,
                                 std::shared_ptr<ResumeTokens> tokens)
    : m_changes(changes), m_store(store), m_deltas(store), m_tokens(std::move(tokens))
{
}

// The change log and the store are held by reference only, so both must outlive the table's
// handlers.
void RegisterDownloadHandlers(HandlerTable& table, const ChangeLog& changes, const ContentStore& store,
                              std::shared_ptr<ResumeTokens> tokens)
{
    const auto service = std::make_shared<DownloadService>(changes, store, std::move(tokens));
    table.AddContentAction(SCMD_EVT_SEND_2, "download",
                           [service](Exchange& ex) { return service->AnswerDownload(ex); });
    table.AddAction(SCMD_RESUME_TRANSFER, "resume_get_token",
                    [service](Exchange& ex) { return service->AnswerGetToken(ex); });
    table.AddContentAction(SCMD_RESUME_TRANSFER, "resume_download",
                           [service](Exchange& ex) { return service->AnswerResumeDownload(ex); });
}

// A result of 0 with empty choice.data means that the record goes out without bytes: so it is for
// a directory and for a client that already holds the current version.
unsigned int DownloadService::Choose(const PObject& request, ResumeTokens::Pinned& choice)
{
    const uint64_t view_id = request["view_id"].asUInt64();
    choice.path = request["path"].asString().str();
    PObject record;
    // Read through a const view: looking up a missing member must not add it.
    const PObject& found = record;
    if (!m_changes.Current(view_id, choice.path, record) || found["is_removed"].asBool()) {
        return kDownloadNoFile;
    }
    const uint64_t current_id = found["sync_id"].asUInt64();
    const bool is_dir = found["is_dir"].asBool();
    record["path"] = choice.path;
    record["is_dir"] = static_cast<Integer>(is_dir ? 1 : 0);
    choice.record = record;
    choice.data.clear();
    choice.is_delta = false;
    if (is_dir) {
        return 0;
    }
    // The desktop client asks for a stored version by "target_sync_id",
    // without "force_current_version", and holds nothing of it: that version
    // goes out whole. The daemon's requests keep getting the current one.
    const PObject& target = request["target_sync_id"];
    // Only the presence of "force_current_version" counts, not its value. With current id 9 and
    // target 7, wanted is 7 without that member and 9 with it; a target of 0 also gives 9.
    const bool names_version =
        !request.hasMember("force_current_version") && target.isInteger() && target.asUInt64() != 0;
    const uint64_t wanted = names_version ? target.asUInt64() : current_id;
    ChangeLog::Version current;
    // When the current version is wanted, this lookup is skipped and current stays unfilled until
    // the one below.
    if (wanted != current_id && !m_changes.VersionOf(view_id, choice.path, wanted, current)) {
        return kDownloadNoFile;
    }
    // Here current describes the older version the client named, despite its name, and the
    // record's sync id is changed to match.
    if (wanted != current_id) {
        record["sync_id"] = static_cast<Integer>(wanted);
        choice.record = record;
        choice.data = m_store.Find(current.md4);
        return choice.data.empty() ? ServerErrorNumber(ERR_SERVER) : 0;
    }
    // Looked up before the held version is compared, so a content missing from the store is an
    // error even when no data would have gone out.
    const std::string whole = m_changes.VersionOf(view_id, choice.path, current_id, current)
                                  ? m_store.Find(current.md4)
                                  : std::string();
    if (whole.empty()) {
        LOG_WARNING(kServerLog, "download of %s: the store holds no content of its sync id %llu",
                    choice.path.c_str(), static_cast<unsigned long long>(current_id));
        return ServerErrorNumber(ERR_SERVER);
    }
    const uint64_t held = request["sync_id"].asUInt64();
    if (held == current_id) {
        return 0;
    }
    // The whole content is the fallback. Each return from here on gives 0, and only a usable,
    // smaller delta replaces it.
    choice.data = whole;
    ChangeLog::Version base;
    std::string delta, error;
    uint64_t delta_size = 0;
    // A delta needs a base: the client must name a version, the change log must know it and the
    // store must still hold its content.
    if (held == 0 || !m_changes.VersionOf(view_id, choice.path, held, base) ||
        m_store.Find(base.md4).empty()) {
        return 0;
    }
    if (m_deltas.Delta(base.md4, current.md4, delta, error) != 0) {
        LOG_WARNING(kServerLog, "download of %s: %s; the whole content goes out", choice.path.c_str(),
                    error.c_str());
        return 0;
    }
    // For a content of 10000 bytes a delta of 1200 goes out as a delta, while one of 10000 or
    // more, or one whose size cannot be read, leaves the whole content chosen.
    if (FileSize(delta, delta_size) && delta_size < current.size) {
        choice.data = delta;
        choice.is_delta = true;
    }
    return 0;
}

std::string DownloadService::CorruptCopy(const std::string& data, uint64_t offset, uint64_t length)
{
    std::string error;
    std::string path;
    {
        // The lock covers the making of the folder and the reading of its path; the copying runs
        // outside it. After a failure the path is still empty, so the next call tries again.
        const std::lock_guard<std::mutex> hold(m_scratch_lock);
        if (m_scratch.path().empty() && m_scratch.Make("driftvale-testserver-scratch", error) != 0) {
            LOG_WARNING(kServerLog, "corrupt: %s", error.c_str());
            return std::string();
        }
        path = m_scratch.path() + "/corrupt-XXXXXX";
    }
    // mkostemp writes the name it picked over the X's in path, so path names the real file from
    // here on, and copies made at once do not collide.
    const UniqueFd out(::mkostemp(path.data(), O_CLOEXEC));
    const UniqueFd in(::open(data.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<char> buf(1 << 20);
    bool ok = out && in;
    for (uint64_t done = 0; ok && done < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), length - done));
        const ssize_t n = FileRegion::ReadFullyAt(in.get(), buf.data(), want, offset + done);
        size_t written = 0;
        // The byte in the middle of what goes out.
        const uint64_t flip = length / 2;
        // Only the chunk that holds the middle byte is changed. For a length of 3000000, flip is
        // 1500000, which falls in the second chunk (done is 1048576) at index 451424. XOR with
        // 0xFF inverts all its bits, so the byte surely differs.
        if (n == static_cast<ssize_t>(want) && flip >= done && flip < done + want) {
            buf[flip - done] = static_cast<char>(buf[flip - done] ^ 0xFF);
        }
        // A short read counts as a failure, so a data file that ends early gives no copy.
        ok = n == static_cast<ssize_t>(want) &&
             FileRegion::WriteFullyAt(out.get(), buf.data(), want, done, written) == 0;
        done += want;
    }
    if (!ok) {
        LOG_WARNING(kServerLog, "corrupt: cannot copy %s: %s", data.c_str(), std::strerror(errno));
        // Without a descriptor no file was made, and path is still the template.
        if (out) {
            ::unlink(path.c_str());
        }
        return std::string();
    }
    return path;
}

// The offset counts in the bytes of the data chosen, so for a delta it is a position in the delta
// file, not in the content.
int DownloadService::Send(Exchange& ex, const ResumeTokens::Pinned& choice)
{
    PObject reply = choice.record;
    std::string scratch;
    if (!reply["is_dir"].asBool()) {
        PObject& file = reply["file"];
        file["is_delta"] = static_cast<Integer>(choice.is_delta ? 1 : 0);
        uint64_t size = 0;
        const uint64_t offset = ex.request()["file"]["offset"].asUInt64();
        // This check keeps the unsigned size - offset below from wrapping. With 5000 bytes, offset
        // 5000 passes and gives a length of 0, while 5001 is refused with kResumeFailed.
        if (!choice.data.empty() && (!FileSize(choice.data, size) || offset > size)) {
            LOG_WARNING(kServerLog, "download of %s: offset %llu is beyond its %llu bytes",
                        choice.path.c_str(), static_cast<unsigned long long>(offset),
                        static_cast<unsigned long long>(size));
            return ex.Reply(Exchange::ErrorReply(kResumeFailed));
        }
        if (!choice.data.empty()) {
            PObject::binary_type data;
            data.path = choice.data;
            data.offset = offset;
            data.length = size - offset;
            if (ex.fault().corrupt && data.length > 0) {
                // The copy begins at the requested offset, so it is sent from 0. If it could not
                // be made, the unchanged data goes out from its own offset.
                scratch = CorruptCopy(choice.data, offset, data.length);
                data.path = scratch.empty() ? data.path : scratch;
                data.offset = scratch.empty() ? data.offset : 0;
            }
            file["data"] = data;
        }
    }
    const int r = ex.Reply(reply);
    // Removed only after Reply, since the reply names the file by its path.
    if (!scratch.empty()) {
        ::unlink(scratch.c_str());
    }
    return r;
}

int DownloadService::AnswerDownload(Exchange& ex)
{
    ResumeTokens::Pinned choice;
    const unsigned int error = Choose(ex.request(), choice);
    return error != 0 ? ex.Reply(Exchange::ErrorReply(error)) : Send(ex, choice);
}

// The token is issued for a view alone; the path joins it when the first "resume_download" pins a
// choice.
int DownloadService::AnswerGetToken(Exchange& ex)
{
    PObject reply;
    reply["resume_token"] = m_tokens->Issue(ex.request()["view_id"].asUInt64());
    return ex.Reply(reply);
}

int DownloadService::AnswerResumeDownload(Exchange& ex)
{
    const PObject& request = ex.request();
    // The client's "_resume_token" arrives without its underscore, as every
    // key a client marks so.
    const PObject& given = request["resume_token"];
    const std::string token = given.isString() ? given.asString().str() : std::string();
    ResumeTokens::Pinned choice;
    const ResumeTokens::State state = m_tokens->Find(token, request["view_id"].asUInt64(), choice);
    // A token pinned to another path gets the same answer as an unknown one.
    if (state == ResumeTokens::State::kUnknown ||
        (state == ResumeTokens::State::kPinned && choice.path != request["path"].asString().str())) {
        return ex.Reply(Exchange::ErrorReply(kResumeNoToken));
    }
    // If Choose fails, nothing is pinned and the token stays free for another attempt.
    if (state == ResumeTokens::State::kFree) {
        const unsigned int error = Choose(request, choice);
        if (error != 0) {
            return ex.Reply(Exchange::ErrorReply(error));
        }
        // Of two first requests at once, the one pinned first holds.
        m_tokens->Pin(token, choice);
        m_tokens->Find(token, request["view_id"].asUInt64(), choice);
    }
    return Send(ex, choice);
}
