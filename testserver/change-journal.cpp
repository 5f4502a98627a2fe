/*
 * Follows a text file of JSON lines and applies them to the change log, the content store and the
 * account book. Follow reads what is already there on the caller's thread and fails on a bad line;
 * after that a thread sleeps on inotify, reads what was appended and skips bad lines with a
 * warning. The reading position has no lock, which works because Follow stops the old thread
 * before touching it and starts the new one last. With a state file, the position is saved along
 * with what a line changed, so a restart goes on behind the last line handled.
 */
#include "testserver/change-journal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <json/json.h>

#include "lib/log/logger.h"
#include "testserver/server-log.h"
#include "testserver/tree-changes.h"
#include "testserver/tree-manifest.h"

namespace {

// Converts recursively, building nested values in place. On -1 out may be half filled, so callers
// must drop it.
int ToPObject(const Json::Value& json, PObject& out, std::string& error)
{
    switch (json.type()) {
    case Json::nullValue:
        out = PObject();
        return 0;
    case Json::intValue:
        out = static_cast<int64_t>(json.asInt64());
        return 0;
    case Json::uintValue:
        out = static_cast<PObject::integer_type>(json.asUInt64());
        return 0;
    case Json::realValue:
        // The record format takes whole numbers only, so 1.5 is refused, and so is 1.0, which the
        // parser also reads as a real. The styled text ends in a line break, which is stripped to
        // keep the message on one line.
        error = "numbers must be integers, not " + json.toStyledString().substr(0, 40);
        while (!error.empty() && error.back() == '\n') {
            error.pop_back();
        }
        return -1;
    case Json::stringValue:
        out = ustring(json.asString());
        return 0;
    case Json::booleanValue:
        out = json.asBool();
        return 0;
    case Json::arrayValue: {
        // Called even for an empty array, so [] becomes an empty array and not a null; asMap below
        // does the same for {}.
        PObject::array_type& elements = out.asArray();
        for (const Json::Value& element : json) {
            elements.emplace_back();
            if (ToPObject(element, elements.back(), error) != 0) {
                return -1;
            }
        }
        return 0;
    }
    case Json::objectValue:
        out.asMap();
        for (const std::string& name : json.getMemberNames()) {
            if (ToPObject(json[name], out[ustring(name)], error) != 0) {
                return -1;
            }
        }
        return 0;
    }
    error = "a JSON value of unknown type";
    return -1;
}

// The carriage return counts as blank, so an empty line with Windows line ends is skipped too. A
// '#' starts a comment only as the first visible character of a line.
bool IsBlankOrComment(const std::string& line)
{
    const size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

int ParseObject(const std::string& line, Json::Value& root, std::string& error)
{
    Json::CharReaderBuilder builder;
    // Strict mode also refuses duplicate keys and text after the object, so a line cannot name
    // "view_id" twice and have one of them silently win.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool parsed = false;
    // The parser throws on some input, such as nesting that is too deep. On the following thread
    // an escaping exception would end the whole process, so it becomes an ordinary error of the
    // line.
    try {
        parsed = reader->parse(line.data(), line.data() + line.size(), &root, &errors);
    } catch (const std::exception& e) {
        errors = e.what();
    }
    if (!parsed) {
        // The parser's messages span several lines; they are joined so that one bad line gives one
        // log line.
        for (char& c : errors) {
            c = c == '\n' ? ' ' : c;
        }
        error = "not JSON: " + errors;
        return -1;
    }
    if (!root.isObject()) {
        error = "not a JSON object";
        return -1;
    }
    return 0;
}

int ApplyUser(ChangeLog& log, uint64_t view_id, const Json::Value& user, std::string& error)
{
    if (!user.isObject()) {
        error = "\"user\" must be an object";
        return -1;
    }
    // Unknown names are refused, so a misspelt attribute is reported instead of being ignored.
    for (const std::string& name : user.getMemberNames()) {
        if (name != "is_admin" && name != "uid" && name != "group") {
            error = "\"user\" has no attribute \"" + name + "\" (is_admin, uid, group)";
            return -1;
        }
    }
    PObject attributes;
    if (ToPObject(user, attributes, error) != 0) {
        return -1;
    }
    log.SetUser(view_id, attributes);
    return 0;
}

int ApplyProfiles(ChangeLog& log, uint64_t view_id, const Json::Value& profiles, std::string& error)
{
    if (!profiles.isArray()) {
        error = "\"profiles\" must be an array";
        return -1;
    }
    PObject given;
    if (ToPObject(profiles, given, error) != 0) {
        return -1;
    }
    // Only the array's form is checked here; what its elements must look like is decided by
    // SetProfiles, whose result is passed on.
    return log.SetProfiles(view_id, given.asArray(), error);
}

// The change's content, given as "content" (its text's bytes) or
// "content_file" (an absolute path read now), goes into the store; the
// record gets its "file" hash and size instead.
int ApplyChange(ChangeLog& log, ContentStore& store, uint64_t view_id, Json::Value change, std::string& error)
{
    // Works on its own copy of the change, since the content members are taken out of it further
    // down.
    const bool text = change.isMember("content");
    const bool file = change.isMember("content_file");
    ContentStore::Content content;
    if (text && file) {
        error = "a change has \"content\" or \"content_file\", not both";
        return -1;
    }
    // Read through a const view: looking up a missing member must not add it.
    const Json::Value& given = change;
    // Tested before anything is stored, so a refused combination leaves nothing behind in the
    // store.
    if ((text || file) && (given["is_dir"].asBool() || given["is_removed"].asBool())) {
        error = "a folder or a removed path has no content";
        return -1;
    }
    if (text) {
        if (!given["content"].isString()) {
            error = "\"content\" must be a text";
            return -1;
        }
        // The content is stored before the record is appended, so a reader of the log never meets
        // a hash the store has yet to receive.
        if (store.PutBytes(given["content"].asString(), content, error) != 0) {
            return -1;
        }
    } else if (file) {
        const Json::Value& path = given["content_file"];
        if (!path.isString() || path.asString().empty() || path.asString()[0] != '/') {
            error = "\"content_file\" must be an absolute path";
            return -1;
        }
        if (store.PutFile(path.asString(), content, error) != 0) {
            return -1;
        }
    }
    // The record must not carry the content itself or a local path. Removing a member that is not
    // there does nothing, so both calls run in any case.
    change.removeMember("content");
    change.removeMember("content_file");
    PObject record;
    if (ToPObject(change, record, error) != 0) {
        return -1;
    }
    // With content, these values replace any "is_dir" or "file" the line gave. Without content the
    // record goes into the log as it was written, including a "file" of its own.
    if (text || file) {
        record["is_dir"] = static_cast<PObject::integer_type>(0);
        record["file"]["hash"] = content.md4;
        record["file"]["size"] = static_cast<PObject::integer_type>(content.size);
    }
    log.Append(view_id, std::move(record));
    return 0;
}

// Another client's removal or move of a path with everything below it.
int ApplyTreeChange(ChangeLog& log, uint64_t view_id, const std::string& kind, const Json::Value& value,
                    std::string& error)
{
    TreeChange change;
    if (kind == "remove") {
        if (!value.isString()) {
            error = "\"remove\" must be the path's text";
            return -1;
        }
        change = RemoveTree(log, view_id, value.asString(), BaseVersion());
    } else {
        // The object test has to come first, as looking up a member in a text or number is an
        // error in the JSON library. With both members present, a size of 2 means there is no
        // third.
        if (!value.isObject() || !value["from"].isString() || !value["to"].isString() || value.size() != 2) {
            error = "\"rename\" must be {\"from\": path, \"to\": path}";
            return -1;
        }
        change = RenameTree(log, view_id, value["from"].asString(), value["to"].asString(), BaseVersion());
    }
    // The tree functions report a refusal as a protocol error number, shown in hex as elsewhere:
    // 4100 becomes "remove refused (0x1004)".
    if (change.refusal != 0) {
        char number[16];
        std::snprintf(number, sizeof number, "0x%X", change.refusal);
        error = kind + " refused (" + number + ")";
        return -1;
    }
    return 0;
}

} // namespace

// Applies one line, or nothing for a blank or comment. Manifest and account lines belong to no
// view and are handled first; the others need a "view_id" and exactly one further member that says
// what to do. The caller must pass an empty error, because the account branch tells by it whether
// a reason was already given.
int ApplyJournalLine(ChangeLog& log, ContentStore& store, AccountBook& accounts, const std::string& line,
                     std::string& error)
{
    if (IsBlankOrComment(line)) {
        return 0;
    }
    Json::Value root;
    if (ParseObject(line, root, error) != 0) {
        return -1;
    }
    if (root.isMember("manifest")) {
        const Json::Value& path = root["manifest"];
        if (root.size() != 1 || !path.isString() || path.asString().empty() || path.asString()[0] != '/') {
            error = "a manifest line is {\"manifest\": \"/absolute/path\"} alone";
            return -1;
        }
        return WriteManifest(log, path.asString(), error);
    }
    if (root.isMember("account")) {
        PObject account;
        // The size test comes first and sets no reason, so an account line with extra members
        // arrives below with an empty error and gets the general text. A failed conversion or
        // check has filled in its own.
        if (root.size() != 1 || ToPObject(root["account"], account, error) != 0 ||
            accounts.SetAccount(account, error) != 0) {
            if (error.empty()) {
                error = "an account line is {\"account\": {...}} alone";
            }
            return -1;
        }
        return 0;
    }
    const Json::Value& view = root["view_id"];
    // The type is tested as well because isUInt64 alone also accepts a real with a whole value,
    // such as 5.0. A -1 has the right type but fails the range test.
    if ((view.type() != Json::intValue && view.type() != Json::uintValue) || !view.isUInt64()) {
        error = "\"view_id\" must be a number from 0 up";
        return -1;
    }
    std::string kind;
    // Finds the one member besides "view_id". With both "change" and "user" on a line, the first
    // sets kind and the second is refused, so nothing is applied by halves.
    for (const std::string& name : root.getMemberNames()) {
        if (name == "view_id") {
            continue;
        }
        if (name != "change" && name != "user" && name != "profiles" && name != "remove" &&
            name != "rename" && name != "share") {
            error = "unknown member \"" + name +
                    "\" (change, user, profiles, remove, rename, share; or manifest or account alone)";
            return -1;
        }
        if (!kind.empty()) {
            error = "one line holds one of \"change\", \"user\", \"profiles\", \"remove\", \"rename\" and "
                    "\"share\"";
            return -1;
        }
        kind = name;
    }
    if (kind.empty()) {
        error = "the line holds none of \"change\", \"user\", \"profiles\", \"remove\", \"rename\" and "
                "\"share\"";
        return -1;
    }
    const uint64_t view_id = view.asUInt64();
    const Json::Value& value = root[kind];
    if (kind == "user") {
        return ApplyUser(log, view_id, value, error);
    }
    if (kind == "profiles") {
        return ApplyProfiles(log, view_id, value, error);
    }
    if (kind == "share") {
        PObject share;
        return ToPObject(value, share, error) != 0 ? -1 : accounts.SetShare(view_id, share, error);
    }
    if (kind == "remove" || kind == "rename") {
        return ApplyTreeChange(log, view_id, kind, value, error);
    }
    // Only "change" is left here. ApplyChange asks the value for members right away, which needs
    // an object.
    if (!value.isObject()) {
        error = "\"change\" must be an object of record fields";
        return -1;
    }
    return ApplyChange(log, store, view_id, value, error);
}

// Has to come before the state is opened, and that before Follow, which compares the restored
// position with the file it opens. Should several positions be restored, the last one stands.
void ChangeJournal::KeepIn(StateFile& state)
{
    m_kept = true;
    state.OnRestore("journal", [this](const PObject& value, std::string&) {
        m_restored.given = true;
        m_restored.device = value["device"].asUInt64();
        m_restored.inode = value["inode"].asUInt64();
        m_restored.offset = value["offset"].asUInt64();
        m_restored.line = static_cast<unsigned long>(value["line"].asUInt64());
        return 0;
    });
}

// The offset is a parameter because m_offset is no use here: it is already past the whole block
// read, which may hold lines not yet applied. m_line is the line just handled.
PObject ChangeJournal::PositionEntry(uint64_t offset) const
{
    using Integer = PObject::integer_type;
    PObject entry;
    PObject& position = entry["journal"];
    position["device"] = static_cast<Integer>(m_device);
    position["inode"] = static_cast<Integer>(m_inode);
    position["offset"] = static_cast<Integer>(offset);
    position["line"] = static_cast<Integer>(m_line);
    return entry;
}

int ChangeJournal::Follow(const std::string& path, std::string& error)
{
    // Ends an earlier thread before the descriptors and the position it uses are replaced.
    Stop();
    m_path = path;
    m_offset = 0;
    m_partial.clear();
    m_line = 0;
    // A journal that does not exist yet is created empty, so the server can start first and be
    // written to later.
    m_file.reset(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    struct stat st {};
    if (!m_file || ::fstat(m_file.get(), &st) != 0) {
        error = "cannot open the change journal " + path + ": " + std::strerror(errno);
        return -1;
    }
    // Device and inode identify the file itself. A new file put under the same path is thus read
    // from its start, while a renamed one keeps its position.
    m_device = static_cast<uint64_t>(st.st_dev);
    m_inode = static_cast<uint64_t>(st.st_ino);
    // The lines up to there are in the state already; another file is new.
    if (m_restored.given && m_restored.device == m_device && m_restored.inode == m_inode) {
        m_offset = static_cast<off_t>(m_restored.offset);
        m_line = m_restored.line;
    }
    // Watched before it is read, so no line written in between goes unseen.
    m_notify.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!m_notify || ::inotify_add_watch(m_notify.get(), path.c_str(), IN_MODIFY) < 0) {
        error = "cannot watch the change journal " + path + ": " + std::strerror(errno);
        return -1;
    }
    // A new event for each start, as Run never reads the old one and it would stay signalled.
    m_stop.reset(::eventfd(0, EFD_CLOEXEC));
    if (!m_stop) {
        error = std::string("eventfd: ") + std::strerror(errno);
        return -1;
    }
    // Runs before the thread exists, so a bad line makes the start fail with its reason, and the
    // lines already present are applied when Follow returns.
    if (ReadNew(true, error) != 0) {
        return -1;
    }
    m_thread = std::thread([this] { Run(); });
    return 0;
}

void ChangeJournal::Stop()
{
    // Nothing was started, or it was stopped before, so a repeated call does no harm.
    if (!m_thread.joinable()) {
        return;
    }
    const uint64_t one = 1;
    if (::write(m_stop.get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        LOG_ERROR(kServerLog, "cannot stop following the change journal: %s", std::strerror(errno));
    }
    m_thread.join();
}

void ChangeJournal::Run()
{
    for (;;) {
        pollfd fds[2] = {{m_notify.get(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            LOG_ERROR(kServerLog, "poll: %s; the change journal is no longer followed", std::strerror(errno));
            return;
        }
        // Looked at before the file event, so a stop wins when both are ready; lines not read by
        // then are left for the next start.
        if (fds[1].revents != 0) {
            return;
        }
        alignas(inotify_event) char events[4096];
        // Empties the queue before the file is read. A write that comes after this raises a new
        // event and wakes the next poll, so it cannot be missed. The descriptor does not block,
        // which ends the loop; the events themselves carry nothing that is needed.
        while (::read(m_notify.get(), events, sizeof events) > 0) {
        }
        std::string unused;
        ReadNew(false, unused);
    }
}

// Reads from m_offset to the end of the file and applies the complete lines. With stop_at_error
// the first bad line ends it with -1; otherwise bad lines are logged and passed over.
int ChangeJournal::ReadNew(bool stop_at_error, std::string& error)
{
    struct stat st {};
    // The old offset would lie behind the end and nothing would be read until the file grew past
    // it. With an offset of 500 and a size of 200, reading goes on at 200; the half line held so
    // far no longer has its rest and is dropped.
    if (::fstat(m_file.get(), &st) == 0 && st.st_size < m_offset) {
        LOG_WARNING(kServerLog, "the change journal %s got shorter; following it from its new end",
                    m_path.c_str());
        m_offset = st.st_size;
        m_partial.clear();
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::pread(m_file.get(), buf, sizeof buf, m_offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // m_offset has not moved, so the next event tries the same place again.
        if (n < 0) {
            LOG_WARNING(kServerLog, "cannot read the change journal %s: %s", m_path.c_str(),
                        std::strerror(errno));
            return 0;
        }
        if (n == 0) {
            return 0;
        }
        m_offset += n;
        // A line may be cut by the end of the buffer or not be fully written yet. Its start waits
        // here until a later read brings the line break; a last line without one is not applied.
        m_partial.append(buf, static_cast<size_t>(n));
        // Where the bytes held in m_partial start in the file.
        const uint64_t base = static_cast<uint64_t>(m_offset) - m_partial.size();
        // Say m_offset is 100 after the read and 30 bytes are held, so base is 70. A line break at
        // index 9 makes start 10, and the saved position is 80. Without a further break the other
        // 20 bytes stay in m_partial, and a restart reads them again from byte 80.
        size_t start = 0;
        for (size_t nl = m_partial.find('\n'); nl != std::string::npos; nl = m_partial.find('\n', start)) {
            const std::string line = m_partial.substr(start, nl - start);
            start = nl + 1;
            // Blank and comment lines count too, so the number in a message matches the one an
            // editor shows.
            ++m_line;
            std::string reason;
            int r = 0;
            {
                // Nobody is answered from here: the readers of the log
                // flush what they hand out.
                ChangeLog::Batch batch(m_log, ChangeLog::Batch::kLazy);
                // The changes and the new position belong to one batch, so that a restart does not
                // apply the line twice or lose it.
                r = ApplyJournalLine(m_log, m_store, m_accounts, line, reason);
                // A line that does not apply stops the start, and is
                // read again by the next one.
                if (m_kept && (r == 0 || !stop_at_error)) {
                    // While following, a skipped line moves the position as well, or a restart
                    // would stop at it.
                    batch.Note(PositionEntry(base + start));
                }
            }
            if (r == 0) {
                continue;
            }
            // The lines before this one stay applied. m_partial still holds them, but Follow
            // clears it before it reads anew.
            if (stop_at_error) {
                error = m_path + " line " + std::to_string(m_line) + ": " + reason;
                return -1;
            }
            LOG_WARNING(kServerLog, "change journal %s line %lu: %s; skipped", m_path.c_str(), m_line,
                        reason.c_str());
        }
        // Done once after the loop rather than per line, which spares moving the rest each time.
        // Without a line break start is 0 and nothing is removed.
        m_partial.erase(0, start);
    }
}
