/*
 * Gathers the rules now in force for a session, queues again the events they no longer hold back,
 * and records the rules in the filter database. ReplaceFilter runs the sequence:
 * GetSelectiveSyncInfo merges black list, white list and server profiles into one
 * SelectiveSyncInfo, ResumeEvent turns it into SQL conditions and compares it with the stored
 * rules, and the stored rules are replaced last. That order matters because the comparison needs
 * the previous rules, which replacing them deletes.
 */
#include "client/core/filter-utils/filter-utils.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/session-queue/session-event-queue.h"
#include "client/eventdb/file-event-db.h"
#include "filter/dv-filter.h"
#include "filter/white-list.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/white-list-cpp.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

const ustring kComp("filter_utils_debug");

// Slots below used may be empty and are skipped.
template <typename Fn>
void ForEach(const value_type_string_set& set, Fn&& fn)
{
    for (size_t i = 0; i < set.used; ++i)
        if (set.set[i])
            fn(std::string(set.set[i].get()));
}

// These sources supply only text, so sync_id is 0. The set compares by text, so a rule found in
// both the black list and a profile is kept once.
void AddAll(const value_type_string_set& set, FilterInfoSet& out, const std::string& before = "")
{
    ForEach(set, [&](const std::string& text) { out.insert(FilterInfo(0, ustring(before + text))); });
}

std::string Text(const FilterInfo& rule)
{
    return std::string(rule.filter_desc.view());
}

// For patterns used with ESCAPE '\\', so that a "_" or "%" in a rule stands for itself and not for
// a LIKE wildcard.
std::string Escaped(const FilterInfo& rule)
{
    return FileEventDB::EscapeLikeString(Text(rule));
}

// Runs of one session's ReplaceFilter must not overlap: each rewrites the
// session's stored rules after comparing with them.
std::unique_lock<std::mutex> LockSession(uint64_t sess_id)
{
    // table_lock guards only the map and is released before the wait for the session's mutex, so
    // one busy session does not hold up the others. Entries are never erased, which keeps
    // session_lock valid after table_lock is released.
    static std::mutex table_lock;
    static std::map<uint64_t, std::unique_ptr<std::mutex>> table;
    std::mutex* session_lock;
    {
        const std::lock_guard<std::mutex> hold(table_lock);
        std::unique_ptr<std::mutex>& slot = table[sess_id];
        if (!slot)
            slot = std::make_unique<std::mutex>();
        session_lock = slot.get();
    }
    return std::unique_lock<std::mutex>(*session_lock);
}

enum class Compared { SAME, ONLY_NEW, ONLY_OLD };

// Walks both sets in their sorted order; stops at the first fn returning false.
template <typename Fn>
void CompareSets(const FilterInfoSet& old_set, const FilterInfoSet& new_set, Fn&& fn)
{
    auto o = old_set.begin();
    auto n = new_set.begin();
    // Both sets share one ordering, so a single pass is enough. Old {a, c} against new {b, c}
    // reports a as ONLY_OLD, b as ONLY_NEW and c as SAME.
    while (o != old_set.end() || n != new_set.end()) {
        bool go_on;
        if (o == old_set.end() || (n != new_set.end() && *n < *o))
            go_on = fn(*n++, Compared::ONLY_NEW);
        else if (n == new_set.end() || *o < *n)
            go_on = fn(*o++, Compared::ONLY_OLD);
        else {
            go_on = fn(*n++, Compared::SAME);
            ++o;
        }
        if (!go_on)
            return;
    }
}

int ResumeEvent(const FilterSession& session, const SelectiveSyncInfo& new_info, bool merge_mode,
                FilterDB& filter_db)
{
    const unsigned long long id = session.sess_id;
    LOG_INFO(kComp, "resuming events of session id #%llu", id);
    const std::list<SqlClause> conditions = MakeResumeCondition(new_info);
    std::vector<FilteredEvent> local, server;
    // Both lists are read before anything is queued, so a failed read of either one queues
    // nothing.
    if (session.event_db->getLocalFilteredEvent(FilteredEvent::FILTERED_SELECTIVE_SYNC, conditions, local) !=
        0) {
        LOG_ERROR(kComp, "failed to resume local events for session #%llu", id);
        return -1;
    }
    if (session.event_db->getServerFilteredEvent(FilteredEvent::FILTERED_SELECTIVE_SYNC, conditions,
                                                 server) != 0) {
        LOG_ERROR(kComp, "failed to resume server events for session #%llu", id);
        return -1;
    }
    SessionEventQueue& queue = *session.queue;
    for (const FilteredEvent& record : local) {
        const bool is_dir = record.file_type != 0;
        // What is on the disk is uploaded. What is missing there is fetched again in merge mode,
        // and otherwise its removal is passed on.
        if (record.is_exist)
            queue.PushUploadEvent(record.path, is_dir);
        else if (merge_mode)
            queue.PushDownloadEvent(record.path, is_dir);
        else
            queue.PushLocalRemoveEvent(record.path, is_dir);
    }
    for (const FilteredEvent& record : server)
        queue.PushServerEvent(FileEventDB::ToEvent(record, session.sess_id));

    SelectiveSyncInfo old_info;
    if (filter_db.getSelectiveSyncInfo(session.sess_id, old_info) != 0) {
        LOG_ERROR(kComp, "failed to get selective sync info from filter database");
        return -1;
    }
    bool rescanned_root = false;
    // A common prefix can match at any depth, so a dropped one names no single folder to look in
    // and the whole root is rescanned. That covers every other path, so the walk stops and the
    // path rules are not compared.
    CompareSets(old_info.black_common_prefix, new_info.black_common_prefix,
                [&](const FilterInfo& rule, Compared how) {
                    if (how == Compared::ONLY_NEW)
                        LOG_INFO(kComp, "path filter '%s' (new)", rule.filter_desc.c_str());
                    else if (how == Compared::SAME)
                        LOG_INFO(kComp, "path filter '%s' (not changed)", rule.filter_desc.c_str());
                    else {
                        LOG_INFO(kComp, "path filter: '%s' (rescan watch root)", rule.filter_desc.c_str());
                        queue.IssueRescan("/", merge_mode);
                        rescanned_root = true;
                    }
                    return !rescanned_root;
                });
    if (rescanned_root)
        return 0;
    // Only a dropped rule uncovers files: with old {/a, /b} and new {/b}, just /a is rescanned.
    CompareSets(old_info.black_path, new_info.black_path, [&](const FilterInfo& rule, Compared how) {
        if (how == Compared::ONLY_NEW)
            LOG_INFO(kComp, "path filter '%s' (new)", rule.filter_desc.c_str());
        else if (how == Compared::SAME)
            LOG_INFO(kComp, "path filter '%s' (not changed)", rule.filter_desc.c_str());
        else {
            LOG_INFO(kComp, "path filter: '%s' (rescan old)", rule.filter_desc.c_str());
            queue.IssueRescan(rule.filter_desc, merge_mode);
        }
        return true;
    });
    return 0;
}

} // namespace

int ConvertFilterFileToSelectiveSyncInfo(const Filter& filter, SelectiveSyncInfo& info)
{
    // The field names cross over here: the common section's black_dir_prefix becomes black_path
    // and its black_prefix becomes black_common_prefix, while black_prefix in info comes from the
    // file section.
    AddAll(filter.common.black_dir_prefix, info.black_path);
    AddAll(filter.common.black_prefix, info.black_common_prefix);
    AddAll(filter.file.black_name, info.black_name);
    AddAll(filter.file.black_ext, info.black_suffix, ".");
    AddAll(filter.file.black_prefix, info.black_prefix);
    AddAll(filter.file.black_suffix, info.black_suffix);
    AddAll(filter.file.black_glob, info.black_glob);
    info.black_size = FilterInfo(0, ustring(std::to_string(filter.file.max_size)));
    return 0;
}

int ConvertWhiteFilterFileToSelectiveSyncInfo(const WhiteList& white_list, SelectiveSyncInfo& info)
{
    // White extensions are kept without a dot; MakeResumeCondition adds it.
    AddAll(white_list.file.white_ext, info.white_ext);
    return 0;
}

int traverse_convert(const ustring& profile_folder, SelectiveSyncInfo& info)
{
    DIR_HANDLE dh;
    // A profile folder that cannot be opened counts as having no profiles, not as an error.
    if (FSOpenDir(profile_folder, 0, dh) != 0)
        return 0;
    DIR_ENTRY entry;
    while (FSReadDir(dh, entry) > 0) {
        if (entry.name == "." || entry.name == "..")
            continue;
        const ustring path = profile_folder + "/" + entry.name;
        LOG_DEBUG(kComp, "reading server profile '%s'", path.c_str());
        Filter profile;
        // Once filter_init has succeeded, filter_destroy must run even when the profile cannot be
        // read; only a failed init skips it.
        if (filter_init(&profile) != 0)
            continue;
        if (filter_read(&profile, path.c_str()) == 0)
            ConvertFilterFileToSelectiveSyncInfo(profile, info);
        filter_destroy(&profile);
    }
    return 0;
}

int GetSelectiveSyncInfo(BlackList2& black_list, WhiteListCpp& white_list, const ustring& profile_folder,
                         SelectiveSyncInfo& info)
{
    BlackList2::Hold filter(black_list);
    ConvertFilterFileToSelectiveSyncInfo(*filter, info);
    white_list.Read([&](const WhiteList& list) { ConvertWhiteFilterFileToSelectiveSyncInfo(list, info); });
    traverse_convert(profile_folder, info);
    return 0;
}

// Each clause is written to be true for a record that its own rule lets through. The rule text
// travels as a value for the "?" and not as part of the SQL.
std::list<SqlClause> MakeResumeCondition(const SelectiveSyncInfo& info)
{
    LOG_DEBUG(kComp, "converting selective sync info to resume condition");
    std::list<SqlClause> conditions;
    for (const FilterInfo& rule : info.black_name) {
        conditions.push_back(SqlClause{"name != ? COLLATE NOCASE", {Text(rule)}});
        LOG_DEBUG(kComp, "add name: '%s'", rule.filter_desc.c_str());
    }
    for (const FilterInfo& rule : info.black_path) {
        // Rule "/a" covers "/a/x" through the pattern "/a/%" and the folder itself through the
        // second test, while "/ab" matches neither.
        conditions.push_back(
            SqlClause{"path NOT LIKE ? ESCAPE '\\' AND path != ?", {Escaped(rule) + "/%", Text(rule)}});
        LOG_DEBUG(kComp, "add path: '%s'", rule.filter_desc.c_str());
    }
    for (const FilterInfo& rule : info.black_suffix) {
        conditions.push_back(SqlClause{"name NOT LIKE ? ESCAPE '\\'", {"%" + Escaped(rule)}});
        LOG_DEBUG(kComp, "add suffix: '%s'", rule.filter_desc.c_str());
    }
    for (const FilterInfo& rule : info.black_prefix) {
        conditions.push_back(SqlClause{"name NOT LIKE ? ESCAPE '\\'", {Escaped(rule) + "%"}});
        LOG_DEBUG(kComp, "add prefix: '%s'", rule.filter_desc.c_str());
    }
    for (const FilterInfo& rule : info.black_glob) {
        // Each "*" becomes LIKE's "%", so "*.bak" turns into "%.bak".
        std::string pattern = Text(rule);
        for (char& c : pattern)
            if (c == '*')
                c = '%';
        conditions.push_back(SqlClause{"name NOT LIKE ?", {pattern}});
        LOG_DEBUG(kComp, "add glob: '%s'", rule.filter_desc.c_str());
    }
    for (const FilterInfo& rule : info.black_common_prefix) {
        // The slash ties the text to the start of a path component: "tmp" covers "/tmp/x" and
        // "/a/tmpfile" but not "/a/mytmp".
        conditions.push_back(SqlClause{"path NOT LIKE ? ESCAPE '\\'", {"%/" + Escaped(rule) + "%"}});
        LOG_DEBUG(kComp, "add common prefix: '%s'", rule.filter_desc.c_str());
    }
    const std::string size = Text(info.black_size);
    if (!size.empty() && size != "0") {
        char* end = nullptr;
        errno = 0;
        const unsigned long long limit = std::strtoull(size.c_str(), &end, 10);
        // strtoull accepts a minus sign and wraps the value, so the sign is tested separately;
        // *end rejects trailing text such as "12x", and errno reports overflow. The limit is bound
        // as a signed 64-bit value, hence the upper bound. Text that fails a test adds no clause.
        if (errno == 0 && *end == '\0' && size[0] != '-' && limit <= INT64_MAX) {
            conditions.push_back(SqlClause{"fileSize < ?", {static_cast<int64_t>(limit)}});
            LOG_DEBUG(kComp, "add file size: '%s'", size.c_str());
        }
    }
    bool every_ext = false;
    for (const FilterInfo& rule : info.white_ext)
        every_ext = every_ext || rule.filter_desc == "*";
    if (!info.white_ext.empty() && !every_ext) {
        // One matching extension is enough, so they share a single clause joined by OR: {doc, txt}
        // gives two LIKE tests with "%.doc" and "%.txt". As separate clauses they would ask a name
        // to end in both.
        SqlClause any;
        for (const FilterInfo& rule : info.white_ext) {
            any.append(SqlClause{any.text.empty() ? "name LIKE ? ESCAPE '\\'" : " OR name LIKE ? ESCAPE '\\'",
                                 {"%." + Escaped(rule)}});
            LOG_DEBUG(kComp, "add white extension: '%s'", rule.filter_desc.c_str());
        }
        conditions.push_back(any);
    }
    return conditions;
}

int ReplaceFilter(const FilterSession& session, bool merge_mode, FilterDB& filter_db)
{
    const unsigned long long id = session.sess_id;
    if (session.black_list == nullptr || session.white_list == nullptr || session.event_db == nullptr ||
        session.queue == nullptr) {
        LOG_ERROR(kComp, "Failed to replace filter of session '%llu': the session is not complete.", id);
        return -1;
    }
    // Taken before the rules are gathered, so a second run for this session compares with what the
    // first one stored.
    const std::unique_lock<std::mutex> serialised = LockSession(session.sess_id);
    SelectiveSyncInfo info;
    GetSelectiveSyncInfo(*session.black_list, *session.white_list, session.event_db->getProfilePath(), info);
    // On failure the stored rules stay unchanged, so a later run can still find the same dropped
    // rules.
    if (ResumeEvent(session, info, merge_mode, filter_db) != 0) {
        LOG_ERROR(kComp, "Failed to resume_events for session '%llu'.", id);
        return -1;
    }
    if (filter_db.replaceSelectiveSyncInfo(session.sess_id, info) != 0) {
        LOG_ERROR(kComp, "Failed to replace selective sync info for session '%llu'.", id);
        return -1;
    }
    return 0;
}
