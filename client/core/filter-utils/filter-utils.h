#pragma once

#include <cstdint>
#include <list>

#include "client/core/filter-db/filter-db.h"
#include "client/core/filter-db/selective-sync-info.h"
#include "client/eventdb/sql-clause.h"
#include "ustring/ustring.h"

class BlackList2;
class FileEventDB;
class SessionEventQueue;
class WhiteListCpp;
struct Filter;
struct WhiteList;

// Applying a session's changed rules: what the old rules held back and the
// new ones let through becomes events again, dropped folder rules become
// rescans, and the new rules are stored for the next comparison.

// What ReplaceFilter uses of the session's registry entry; not owned.
struct FilterSession {
    uint64_t sess_id = 0;
    BlackList2* black_list = nullptr;
    WhiteListCpp* white_list = nullptr;
    FileEventDB* event_db = nullptr;
    SessionEventQueue* queue = nullptr;
};

// Add the rules of a black list or a white list to info; 0.
int ConvertFilterFileToSelectiveSyncInfo(const Filter& filter, SelectiveSyncInfo& info);
int ConvertWhiteFilterFileToSelectiveSyncInfo(const WhiteList& white_list, SelectiveSyncInfo& info);
// Converts every profile file of the folder; a folder that cannot be opened
// adds nothing. 0.
int traverse_convert(const ustring& profile_folder, SelectiveSyncInfo& info);
// The black list (held for the whole run), the white list and the profiles
// flattened into info; 0.
int GetSelectiveSyncInfo(BlackList2& black_list, WhiteListCpp& white_list, const ustring& profile_folder,
                         SelectiveSyncInfo& info);
// The conditions a filtered record must meet for no rule of info to block
// it, every value bound. Literal rule texts match literally: "%" and "_"
// are escaped, but in a glob, whose "*" becomes "%".
std::list<SqlClause> MakeResumeCondition(const SelectiveSyncInfo& info);

// Applies the session's current rules; 0, or -1 with the stored rules left
// as they were. Runs for one session at a time; merge_mode downloads
// records that are gone locally instead of removing them on the server.
int ReplaceFilter(const FilterSession& session, bool merge_mode,
                  FilterDB& filter_db = FilterDB::getInstance());
