/*
 * Turns upload requests into checked content in the store and new versions in the change log. Take
 * checks the base version, has Content find and verify the bytes, then checks the base again with
 * the log locked and appends the record. A resumable upload first gathers its bytes per token in
 * m_held through Receive, which also keeps what a cut-off send delivered; a status request tells
 * the client where to go on. File ids and small contents also go to the state, and the
 * constructor's callbacks bring them back from it.
 */
#include "testserver/upload-service.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "include/error-code.h"
#include "lib/crypto/digest.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-common.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "rsapi/delta-file-reader.h"
#include "testserver/error-numbers.h"
#include "testserver/exchange.h"
#include "testserver/file-size.h"
#include "testserver/server-log.h"

using DriftvaleApplication::UniqueFd;

namespace {

using Integer = PObject::integer_type;

// The file a request's "file"."data" was received into; empty when none.
std::string DataOf(const PObject& request)
{
    const PObject& data = request["file"]["data"];
    return data.isBinary() ? data.asBinary().path.str() : std::string();
}

// Copies the whole file from into to at offset: 0, or -1.
int CopyAt(const std::string& from, int to, uint64_t offset)
{
    const UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        return -1;
    }
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            return 0;
        }
        // pwrite may take fewer bytes than asked, so the rest of the block is written from where
        // it stopped. A result of 0 counts as a failure, or this loop could spin.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(to, buf.data() + done, static_cast<size_t>(n - done),
                                       static_cast<off_t>(offset + static_cast<uint64_t>(done)));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return -1;
            }
            done += w;
        }
        offset += static_cast<uint64_t>(n);
    }
}

// The bytes of a file made to hold content, when they are few enough for
// the state to keep and are the content; otherwise none.
std::string ReadSmall(const std::string& path, const ContentStore::Content& content)
{
    std::string bytes;
    const uint64_t size = content.size;
    // Content over the limit is not opened at all and gives the same empty result as a file that
    // cannot be opened.
    const UniqueFd in(size <= ContentStore::kUnsyncedLimit ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1);
    if (!in) {
        return bytes;
    }
    // One byte more than expected, to notice a file that is too long: for a size of 10 the buffer
    // holds 11, and reading 11 fails the length check below. A read error just ends the loop and
    // shows up there as too few bytes.
    bytes.resize(static_cast<size_t>(size) + 1);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(in.get(), &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (bytes.size() != size || Digest::HexOf(Digest::MD4, bytes.data(), bytes.size()) != content.md4) {
        bytes.clear();
    }
    return bytes;
}

} // namespace

UploadService::UploadService(ChangeLog& changes, ContentStore& store, StateFile& state,
                             TokenCheck known_token)
    : m_changes(changes), m_store(store), m_state(state), m_known_token(std::move(known_token))
{
    // Both callbacks use this object, so it must live as long as the state may call them.
    state.OnRestore("content", [this](const PObject& value, std::string& error) {
        return m_store.Restore(value["md4"].asString().str(), value["bytes"].asString().str(), error);
    });
    state.OnRestore("file_id", [this](const PObject& value, std::string&) {
        const std::lock_guard<std::mutex> hold(m_lock);
        const std::string md4 = value["md4"].asString().str();
        // Both directions are filled: FileId looks up by md4, Content by id.
        m_file_ids[md4] = value["id"].asUInt64();
        m_file_md4[value["id"].asUInt64()] = md4;
        return 0;
    });
}

void RegisterUploadHandlers(HandlerTable& table, ChangeLog& changes, ContentStore& store, StateFile& state,
                            UploadService::TokenCheck known_token)
{
    // Each handler holds a share of the service, which therefore lives as long as the last of
    // them. The log, store and state are held by reference and must outlive it.
    const auto service = std::make_shared<UploadService>(changes, store, state, std::move(known_token));
    table.AddAction(SCMD_EVT_RECV_4, "upload", [service](Exchange& ex) { return service->AnswerUpload(ex); });
    table.AddAction(SCMD_RESUME_TRANSFER, "resume_upload",
                    [service](Exchange& ex) { return service->AnswerResumeUpload(ex); });
    table.AddAction(SCMD_RESUME_TRANSFER, "resume_get_status",
                    [service](Exchange& ex) { return service->AnswerResumeStatus(ex); });
    table.AddCutKeeper(SCMD_RESUME_TRANSFER, "resume_upload",
                       [service](const PObject& partial) { service->KeepCutRequest(partial); });
}

int UploadService::AnswerUpload(Exchange& ex)
{
    const std::string data = DataOf(ex.request());
    bool taken = false;
    PObject reply = Take(ex.request(), data, taken);
    // Decided apart from the reply: the store may have taken the file although the second base
    // check then refused the upload, and the exchange has to be told in that case too.
    if (taken) {
        ex.TookReceived(data);
    }
    return ex.Reply(std::move(reply));
}

int UploadService::AnswerResumeUpload(Exchange& ex)
{
    const PObject& request = ex.request();
    const std::string token = request["resume_token"].asString().str();
    // Checked before any bytes are stored. Without a token check installed, every token is
    // refused.
    if (!m_known_token || !m_known_token(token, request["view_id"].asUInt64())) {
        return ex.Reply(Exchange::ErrorReply(kResumeNoToken));
    }
    std::string data = DataOf(request);
    std::string held;
    // On failure the token's entry stays in m_held, as the clean-up further down is not reached.
    if (!data.empty() && Receive(token, data, held) != 0) {
        return ex.Reply(Exchange::ErrorReply(ServerErrorNumber(ERR_SERVER)));
    }
    // The token's file is let go below, whoever took it.
    bool taken = false;
    // With data in the request, Take gets the whole file gathered under the token, not just the
    // piece this request brought.
    const PObject reply = Take(request, data.empty() ? data : held, taken);
    // Whatever the answer, the token's bytes are used up.
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // If the store has moved the file away already, the unlink finds nothing, which does no
        // harm.
        const auto found = m_held.find(token);
        if (found != m_held.end()) {
            ::unlink(found->second.path.c_str());
            m_held.erase(found);
        }
    }
    return ex.Reply(reply);
}

int UploadService::AnswerResumeStatus(Exchange& ex)
{
    const PObject& request = ex.request();
    const std::string token = request["resume_token"].asString().str();
    if (!m_known_token || !m_known_token(token, request["view_id"].asUInt64())) {
        return ex.Reply(Exchange::ErrorReply(kResumeNoToken));
    }
    uint64_t offset = 0;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // Makes an entry for a token with no bytes yet, for which the offset is 0 unless a fault
        // sets another.
        Held& held = m_held[token];
        if (!held.path.empty()) {
            FileSize(held.path, offset);
        }
        if (ex.fault().status_offset != Fault::kKeep) {
            offset = static_cast<uint64_t>(ex.fault().status_offset);
        }
        // The next Receive cuts the file to this offset and writes from there, so it must equal
        // what the client is told. If 1000 bytes are held and a fault reports 600, the last 400
        // are dropped and the resumed data starts at byte 600.
        held.resume_at = offset;
    }
    PObject reply;
    reply["file"]["offset"] = static_cast<Integer>(offset);
    return ex.Reply(reply);
}

void UploadService::KeepCutRequest(const PObject& partial)
{
    // The view comes after the data on the wire: the token is checked
    // against it when the bytes are asked for.
    const std::string token = partial["resume_token"].asString().str();
    const std::string data = DataOf(partial);
    std::string held;
    if (!token.empty() && !data.empty() && Receive(token, data, held) == 0) {
        // The total over all sends kept for this token, not just the one cut off now.
        uint64_t size = 0;
        FileSize(held, size);
        LOG_NOTE(kServerLog, "resume_upload cut off: its token holds %llu bytes",
                 static_cast<unsigned long long>(size));
    }
}

int UploadService::Receive(const std::string& token, const std::string& data, std::string& held)
{
    // One lock over the copy too: a status asked for meanwhile waits for
    // the bytes of the send that was cut.
    const std::lock_guard<std::mutex> hold(m_lock);
    Held& entry = m_held[token];
    // WorkPath takes m_work_lock while m_lock is held here; nothing may take the two the other way
    // round. If it fails, the path stays empty, the open below is skipped, and the next call tries
    // again.
    if (entry.path.empty()) {
        entry.path = WorkPath("held");
        entry.resume_at = 0;
    }
    // The first bytes of a token are the received file itself, taken over
    // rather than copied; a resumed send is appended where the last ended.
    if (!entry.path.empty() && entry.resume_at == 0 && ::rename(data.c_str(), entry.path.c_str()) == 0) {
        // From here on the entry is no longer at 0, so a further piece is appended instead of
        // replacing the file.
        FileSize(entry.path, entry.resume_at);
        held = entry.path;
        return 0;
    }
    // Reached for a resumed send, and for a first one whose rename failed, as it does between file
    // systems. Cutting the file to resume_at first drops bytes beyond the agreed offset, which
    // would otherwise remain behind a shorter piece.
    const UniqueFd fd(entry.path.empty() ? -1
                                         : ::open(entry.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(entry.resume_at)) != 0 ||
        CopyAt(data, fd.get(), entry.resume_at) != 0) {
        LOG_WARNING(kServerLog, "upload: cannot keep the data of %s: %s", data.c_str(), std::strerror(errno));
        return -1;
    }
    uint64_t size = 0;
    FileSize(entry.path, size);
    entry.resume_at = size;
    held = entry.path;
    return 0;
}

// Compares the path's present state with the version the client built on. A base_id of 0 means the
// client expects nothing there. If the path is at 57, a base of 57 gives 0, while 55 or 0 gives
// kUploadBaseChanged; if it does not exist, 0 passes and 57 gives kUploadNoBase.
unsigned int UploadService::CheckBase(uint64_t view_id, const std::string& path, uint64_t base_id,
                                      PObject& current) const
{
    current = PObject();
    const bool exists = m_changes.Current(view_id, path, current) && !current["is_removed"].asBool();
    if (!exists) {
        // The lookup may have filled in a removed record; cleared, so that Take does not carry its
        // attributes into a new file.
        current = PObject();
    }
    if (base_id == 0) {
        return exists ? kUploadBaseChanged : 0;
    }
    if (!exists) {
        return kUploadNoBase;
    }
    return current["sync_id"].asUInt64() == base_id ? 0 : kUploadBaseChanged;
}

PObject UploadService::Take(const PObject& request, const std::string& data, bool& data_taken)
{
    const uint64_t view_id = request["view_id"].asUInt64();
    const std::string path = request["path"].asString().str();
    const bool is_dir = request["is_dir"].asBool();
    const uint64_t base_id = request["sync_id"].asUInt64();
    PObject base;
    // A first check without the log held, which spares the work on the content when the base is
    // already outdated.
    unsigned int error = CheckBase(view_id, path, base_id, base);
    if (error != 0) {
        return Exchange::ErrorReply(error);
    }
    // A dry run adds no version. It answers with the id of the claimed content if the store has
    // it, which a later request can name as "file_id" instead of sending the bytes, or with 0 if
    // not.
    if (request["dry_run"].asBool()) {
        const std::string md4 = request["file"]["hash"].asString().str();
        PObject reply;
        reply["file"]["file_id"] =
            static_cast<Integer>(!md4.empty() && !m_store.Find(md4).empty() ? FileId(md4) : 0);
        return reply;
    }
    ContentStore::Content content;
    // Filled by KeepSmall only when the state is to hold the content's bytes.
    PObject kept;
    if (!is_dir && (error = Content(request, data, base, content, kept, data_taken)) != 0) {
        return Exchange::ErrorReply(error);
    }

    PObject record;
    record["path"] = path;
    record["is_dir"] = static_cast<Integer>(is_dir ? 1 : 0);
    if (!is_dir) {
        record["file"]["hash"] = content.md4;
        record["file"]["size"] = static_cast<Integer>(content.size);
    }
    for (const char* name : {"mtime", "exec_bit"}) {
        // A value sent with the request wins; one that is missing or marked "refer" is taken over
        // from the base version, if that has it.
        if (request.hasMember(name) && !request[name]["refer"].asBool()) {
            record[name][name] = request[name][name];
        } else if (base.hasMember(name)) {
            record[name] = base[name];
        }
    }
    // Not read from the request: without this copy the new version would lose what the base had.
    for (const char* name : {"unix_perm", "quillmar_acl", "share_priv", "mac_attribute"}) {
        if (base.hasMember(name)) {
            record[name] = base[name];
        }
    }
    uint64_t sync_id = 0;
    {
        // The base checked again with the log held, so that neither another
        // upload nor a change of another client (the journal) comes between
        // the check and the new version.
        ChangeLog::Batch batch(m_changes);
        batch.Lock();
        // Noted in the same batch as the record that refers to the content, so the bytes and the
        // version go into the log's batch together.
        if (kept.isMap()) {
            batch.Note(std::move(kept));
        }
        PObject now;
        // A refusal here appends no version, but content already adopted stays in the store.
        error = CheckBase(view_id, path, base_id, now);
        if (error != 0) {
            return Exchange::ErrorReply(error);
        }
        sync_id = m_changes.Append(view_id, record);
    }
    PObject reply = record;
    reply.asMap().erase("path");
    reply["sync_id"] = static_cast<Integer>(sync_id);
    reply["max_id"] = static_cast<Integer>(sync_id);
    // Read through a const reference, so that looking up a missing "share_priv" cannot add it to
    // the record.
    const PObject& saved = record;
    reply["share_privilege"]["hash"] = saved["share_priv"]["hash"];
    return reply;
}

// Finds the bytes an upload means and checks them against its claimed hash and size. They come
// from the store (named by file id or taken from the base version), from a delta applied to the
// base's content, or from the received file itself. Returns 0 or the error number to answer with;
// content counts only on 0, while data_taken says whether the store took over the received file.
unsigned int UploadService::Content(const PObject& request, const std::string& data, const PObject& base,
                                    ContentStore::Content& content, PObject& kept, bool& data_taken)
{
    const PObject& file = request["file"];
    const std::string path = request["path"].asString().str();
    ChangeLog::Version version;
    // The base can supply content only if it exists, the log knows that version, and the store
    // still holds its bytes.
    const bool has_base_content =
        !base.isEmpty() &&
        m_changes.VersionOf(request["view_id"].asUInt64(), path, base["sync_id"].asUInt64(), version) &&
        !m_store.Find(version.md4).empty();
    // What the content comes from: a file of the store, taken as it is, or
    // a file of the server's own (received, or patched from a delta), which
    // the store takes over once it proves to be the content claimed.
    std::string source;
    bool own = true;
    ContentStore::Content found;
    // The bytes of a small own content, which the state keeps.
    std::string small;
    std::string why;
    if (!request.hasMember("file") || file["refer"].asBool()) {
        const uint64_t file_id = file["file_id"].asUInt64();
        // A file id takes precedence over the base version's content.
        if (file_id != 0) {
            const std::lock_guard<std::mutex> hold(m_lock);
            const auto known = m_file_md4.find(file_id);
            found.md4 = known != m_file_md4.end() ? known->second : std::string();
        } else if (has_base_content) {
            found.md4 = version.md4;
        }
        source = m_store.Find(found.md4);
        if (source.empty()) {
            return file_id != 0 ? kUploadFailed : kUploadNoBase;
        }
        // With no "file" at all only the attributes change, so there is no claimed hash or size to
        // compare and the base's values carry over.
        if (!request.hasMember("file")) {
            content.md4 = version.md4;
            content.size = version.size;
            return 0;
        }
        // This file is the store's, so it must be neither adopted again nor unlinked at the end.
        own = false;
        if (!FileSize(source, found.size)) {
            return kUploadFailed;
        }
    } else if (file["is_delta"].asBool()) {
        if (!has_base_content) {
            return kUploadNoBase;
        }
        source = WorkPath("patched");
        DeltaFileReader patch;
        ustring md4;
        // The base content, the output file and the place for the hash are all set before readFile
        // does the work; md4 is read only after it has succeeded.
        patch.setFile(data, m_store.Find(version.md4));
        patch.pushCopyFile(source);
        patch.setHashString(md4);
        if (source.empty() || data.empty() || patch.readFile() != 0 || !FileSize(source, found.size)) {
            LOG_WARNING(kServerLog, "upload of %s: the delta does not apply", path.c_str());
            ::unlink(source.c_str());
            return kUploadFailed;
        }
        found.md4 = md4.str();
        // Measure hands back small bytes on its own; a patched file has to be read again for them.
        small = ReadSmall(source, found);
    } else if (data.empty() || ContentStore::Measure(data, found, why, &small) != 0) {
        LOG_WARNING(kServerLog, "upload of %s: %s", path.c_str(), why.empty() ? "no content" : why.c_str());
        return kUploadFailed;
    } else {
        source = data;
    }
    // All sources but the attribute-only case meet the same claim check. KeepSmall runs as an
    // argument, before Adopt, so kept may be filled although Adopt fails; Take then returns
    // without noting it.
    unsigned int error = 0;
    if (found.md4 != file["hash"].asString().str() || found.size != file["size"].asUInt64()) {
        LOG_WARNING(kServerLog, "upload of %s: the content is not the %s of %llu bytes it claims",
                    path.c_str(), file["hash"].asString().c_str(),
                    static_cast<unsigned long long>(file["size"].asUInt64()));
        error = kUploadFailed;
    } else if (own && m_store.Adopt(source, found, why, KeepSmall(small, found, kept)) != 0) {
        LOG_WARNING(kServerLog, "upload of %s: %s", path.c_str(), why.c_str());
        error = ServerErrorNumber(ERR_SERVER);
    } else if (own && source == data) {
        data_taken = true;
    }
    // A patched work file goes whatever the outcome; if adopted and moved, there is nothing left
    // to unlink. The received file is left to the caller.
    if (own && source != data) {
        ::unlink(source.c_str());
    }
    content = found;
    return error;
}

// Decides which durability the store is asked for. Only when the content is within the limit, the
// state is open and the bytes are at hand are they put in kept and kKeptElsewhere returned. Bytes
// ReadSmall gave up on are empty and fail the length test, unless the content itself is empty.
ContentStore::Durability UploadService::KeepSmall(const std::string& bytes,
                                                  const ContentStore::Content& content, PObject& kept)
{
    if (content.size > ContentStore::kUnsyncedLimit || !m_state.IsOpen() || bytes.size() != content.size) {
        return ContentStore::Durability::kSynced;
    }
    kept["content"]["md4"] = content.md4;
    kept["content"]["bytes"] = bytes;
    return ContentStore::Durability::kKeptElsewhere;
}

uint64_t UploadService::FileId(const std::string& md4)
{
    uint64_t id = 0;
    uint64_t piece = 0;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_file_ids.find(md4);
        if (found == m_file_ids.end()) {
            // Ids start at 1, which leaves 0 to mean no file: with three contents known, the next
            // gets 4. Entries must not be erased, or the count could give out an id twice.
            found = m_file_ids.emplace(md4, m_file_ids.size() + 1).first;
            m_file_md4[found->second] = md4;
            PObject entry;
            entry["file_id"]["id"] = static_cast<Integer>(found->second);
            entry["file_id"]["md4"] = md4;
            piece = m_state.Write({entry});
        }
        id = found->second;
    }
    // Outside the lock, so other requests need not wait for the sync, but before the id is
    // returned, so a client is not told of it earlier. For an id already known, piece is still 0.
    m_state.Sync(piece);
    return id;
}

// Has a mutex of its own because Receive calls it with m_lock held, and locking that again would
// deadlock.
std::string UploadService::WorkPath(const char* stem)
{
    std::string error;
    const std::lock_guard<std::mutex> hold(m_work_lock);
    // The directory is made on first use. A failure gives an empty path, which callers must check,
    // and the next call tries again.
    if (m_work.path().empty() && m_work.Make("driftvale-testserver-upload", error) != 0) {
        LOG_WARNING(kServerLog, "upload: %s", error.c_str());
        return std::string();
    }
    // One counter serves all stems, so names do not repeat: "held-1", then "patched-2".
    return m_work.path() + "/" + stem + "-" + std::to_string(++m_work_count);
}
