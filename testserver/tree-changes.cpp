/*
 * Removes and renames a path together with what lies below it, as records appended to the change
 * log. RemoveTree and RenameTree work alike: take the tree lock, lock a batch on the log, look up
 * the path and what is below it, compare that with the base version, and append only once the
 * checks have passed, so a refusal adds nothing. The two request handlers translate a request into
 * such a call and its outcome into a reply.
 */
#include "testserver/tree-changes.h"

#include <mutex>
#include <vector>

#include "include/error-code.h"
#include "lib/server-protocol/proto-common.h"
#include "testserver/error-numbers.h"
#include "testserver/exchange.h"

namespace {

constexpr unsigned int kNoFile = 0xA001;
constexpr unsigned int kModified = 0xA002;
constexpr unsigned int kNoAccess = 0xA003;
constexpr unsigned int kInvalidPath = 0x3003;
constexpr unsigned int kConflict = 0x6000;

// One mutex for the whole process, whichever log is changed, made on first use. Both operations
// take it before the batch's lock; keep that order.
std::mutex& TreeLock()
{
    static std::mutex lock;
    return lock;
}

// Strictly below: a path is not below itself. The separator test keeps "/ab" from counting as
// below "/a"; "/" is let through without it, since in "/a" the character after the root's slash is
// already part of a name.
bool IsBelow(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (folder == "/" || path[folder.size()] == '/');
}

// The path's latest record when it exists now.
bool Exists(const ChangeLog& log, uint64_t view_id, const std::string& path, PObject& record)
{
    return log.Current(view_id, path, record) && !record["is_removed"].asBool();
}

// Every existing path below folder, parents before what they hold.
std::vector<PObject> Below(const ChangeLog& log, uint64_t view_id, const std::string& folder)
{
    std::vector<PObject> below;
    // Parents come first because Tree() is sorted by path and a folder's path is a prefix of its
    // children's.
    for (const ChangeLog::Entry& entry : log.Tree())
        if (entry.view_id == view_id && IsBelow(entry.record["path"].asString().str(), folder))
            below.push_back(entry.record);
    return below;
}

// 0 when the path exists at the base version, else the refusal.
unsigned int CheckBase(const PObject& record, const std::vector<PObject>& below, const BaseVersion& base)
{
    if (!base.given)
        return 0;
    if (record["sync_id"].asUInt64() != base.sync_id)
        return kModified;
    // With max_id 40, a record at 40 below the folder passes and one at 41 refuses. A file has
    // nothing below it, so only its sync_id counts.
    for (const PObject& r : below)
        if (r["sync_id"].asUInt64() > base.max_id)
            return kModified;
    return 0;
}

void AppendRemoval(ChangeLog& log, uint64_t view_id, const PObject& record)
{
    PObject removal;
    removal["path"] = record["path"];
    removal["is_dir"] = static_cast<PObject::integer_type>(record["is_dir"].asBool() ? 1 : 0);
    removal["is_removed"] = static_cast<PObject::integer_type>(1);
    log.Append(view_id, removal);
}

void AppendRemovals(ChangeLog& log, uint64_t view_id, const PObject& record,
                    const std::vector<PObject>& below)
{
    // Backwards through the list: for "/a" holding "/a/b" and "/a/b/c", the removals are "/a/b/c",
    // "/a/b", then "/a".
    for (auto it = below.rbegin(); it != below.rend(); ++it)
        AppendRemoval(log, view_id, *it);
    AppendRemoval(log, view_id, record);
}

// The record at its new path, as a new change of it. The renamed path
// takes a new sync id; what moves with it keeps its own, as the client
// that asked for the rename keeps them in its records.
uint64_t AppendMoved(ChangeLog& log, uint64_t view_id, PObject record, const std::string& path, bool renamed)
{
    record["path"] = ustring(path);
    // max_id belongs to the old place; RenameTree reads the new one back from the log.
    record.asMap().erase("max_id");
    if (!renamed)
        return log.AppendKeepingId(view_id, std::move(record));
    record.asMap().erase("sync_id");
    return log.Append(view_id, std::move(record));
}

BaseVersion BaseOf(const PObject& request)
{
    BaseVersion base;
    base.given = true;
    base.sync_id = request["sync_id"].asUInt64();
    base.max_id = request["max_id"].asUInt64();
    return base;
}

int Refuse(Exchange& ex, unsigned int number)
{
    return ex.Reply(Exchange::ErrorReply(number));
}

int AnswerRemove(ChangeLog& log, Exchange& ex)
{
    const PObject& request = ex.request();
    const TreeChange change =
        RemoveTree(log, request["view_id"].asUInt64(), request["path"].asString().str(), BaseOf(request));
    if (change.refusal != 0)
        return Refuse(ex, change.refusal);
    PObject reply;
    // Makes the value an empty map, so the reply is {} and not a null value.
    reply.asMap();
    return ex.Reply(reply);
}

int AnswerRename(ChangeLog& log, Exchange& ex)
{
    if (ex.settings().package_version.build < kFirstRenameBuild)
        return Refuse(ex, ServerErrorNumber(ERR_SERVER));
    const PObject& request = ex.request();
    const TreeChange change =
        RenameTree(log, request["view_id"].asUInt64(), request["src_path"].asString().str(),
                   request["dst_path"].asString().str(), BaseOf(request));
    if (change.refusal != 0)
        return Refuse(ex, change.refusal);
    PObject reply;
    reply["sync_id"] = change.sync_id;
    reply["max_id"] = change.max_id;
    return ex.Reply(reply);
}

} // namespace

TreeChange RemoveTree(ChangeLog& log, uint64_t view_id, const std::string& path, const BaseVersion& base)
{
    const std::lock_guard<std::mutex> hold(TreeLock());
    // All the records of the change, or none, are kept, and no other
    // change comes between the check of the base and the removal.
    ChangeLog::Batch batch(log);
    batch.Lock();
    TreeChange change;
    PObject record;
    if (path == "/" || path.empty()) {
        change.refusal = kNoAccess;
    } else if (!Exists(log, view_id, path, record)) {
        change.refusal = kNoFile;
    } else {
        const std::vector<PObject> below = Below(log, view_id, path);
        change.refusal = CheckBase(record, below, base);
        if (change.refusal == 0)
            AppendRemovals(log, view_id, record, below);
    }
    return change;
}

TreeChange RenameTree(ChangeLog& log, uint64_t view_id, const std::string& from, const std::string& to,
                      const BaseVersion& base)
{
    const std::lock_guard<std::mutex> hold(TreeLock());
    ChangeLog::Batch batch(log);
    batch.Lock();
    TreeChange change;
    PObject record;
    PObject existing;
    // These need no look at the log. Moving "/a" to "/a/b" would put the folder inside itself,
    // hence the IsBelow test.
    if (from == "/" || to.empty() || to[0] != '/' || to == from || IsBelow(to, from)) {
        change.refusal = kInvalidPath;
    } else if (!Exists(log, view_id, from, record)) {
        change.refusal = kNoFile;
    } else if (Exists(log, view_id, to, existing)) {
        change.refusal = kConflict;
    }
    if (change.refusal != 0)
        return change;
    // Listed before the first append, so the list holds old paths only.
    const std::vector<PObject> below = Below(log, view_id, from);
    change.refusal = CheckBase(record, below, base);
    if (change.refusal != 0)
        return change;
    change.sync_id = AppendMoved(log, view_id, record, to, true);
    // With from "/a" and to "/b/c", "/a/x" keeps its tail from index 2, "/x", and becomes
    // "/b/c/x".
    for (const PObject& r : below)
        AppendMoved(log, view_id, r, to + r["path"].asString().str().substr(from.size()), false);
    // AppendMoved changed copies, so record and below still name the old paths to remove.
    AppendRemovals(log, view_id, record, below);
    PObject moved;
    log.Current(view_id, to, moved);
    change.max_id = moved["max_id"].asUInt64();
    return change;
}

void RegisterTreeChangeHandlers(HandlerTable& table, ChangeLog& log)
{
    // The handlers hold the log by reference, so it must outlive the table.
    table.AddAction(SCMD_EVT_REMOVE, "remove", [&log](Exchange& ex) { return AnswerRemove(log, ex); });
    table.AddAction(SCMD_EVT_RENAME, "rename", [&log](Exchange& ex) { return AnswerRename(log, ex); });
}
