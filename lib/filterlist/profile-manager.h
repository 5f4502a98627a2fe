#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "include/shared-pointer.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/profile.h"
#include "ustring/ustring.h"

// The store of all loaded server profiles, filed by user and by server view.
//
// LoadProfiles, GetUserProfileSet, GetViewProfileSet and GetHash take the
// manager's lock themselves; AddProfileByFile, AddProfileByContext and Clear
// expect the caller to hold it (GetProfileManagerLock). The lock is not
// recursive.
class ProfileManager {
public:
    // The process-wide manager, created on first use.
    static ProfileManager& GetInstance();

    ProfileManager();
    ~ProfileManager(); // Clear
    ProfileManager(const ProfileManager&) = delete;
    ProfileManager& operator=(const ProfileManager&) = delete;

    // The folder for profiles made from JSON descriptions (created, mode 0700,
    // when missing) and whether added profile files are deleted by Clear; 0.
    int Initialize(const std::string& tmp_folder, bool auto_cleanup);

    // Replaces every loaded profile by the files of folder, all filed under
    // user_id and numbered 0, 1, ... in load order: names that are decimal
    // numbers first, in numeric order (the order the server listed them in),
    // then any others in byte order. An empty folder gives user_id an empty
    // set. 0, or -1 when the folder cannot be opened, with the loaded
    // profiles kept.
    int LoadProfiles(uint64_t user_id, const ustring& folder);

    // Loads one profile and files it under each user and each view; 0.
    int AddProfileByFile(uint64_t id, const std::string& name, const std::string& path,
                         const std::vector<uint64_t>& user_ids, const std::vector<uint64_t>& view_ids);
    // Writes the black list of a JSON description (text that does not parse
    // counts as an empty description) to the file named by id in the
    // manager's folder, and adds it. The name is only recorded, never part of
    // a path. 0 or -1.
    int AddProfileByContext(uint64_t id, const std::string& name, const std::string& json_text,
                            const std::vector<uint64_t>& user_ids, const std::vector<uint64_t>& view_ids);
    // Writes, atomically, the black list (version 0.0) of a JSON description:
    // "black_path_prefix_selective_sync", "filtered_extensions" and
    // "filtered_names" as arrays of non-empty strings, "filtered_max_upload_size"
    // and "filtered_max_name_length" as unsigned 32-bit numbers, every member
    // optional. 0, or -1 for a description of another shape or a failed write.
    static int JsonValueToFilterFile(const Json::Value& json, const std::string& path);

    // Copies the user's (view's) set into set; 0, or -1 with set unchanged
    // when there is none.
    int GetUserProfileSet(uint64_t user_id, ProfileSet& set);
    // The profiles of folder, loaded as LoadProfiles does, into set by a
    // manager of the caller's own: no other thread's load can come between
    // loading and copying, and the shared manager is left alone. 0, or -1
    // with set unchanged when the folder cannot be opened.
    static int LoadProfileSet(const ustring& folder, ProfileSet& set);
    int GetViewProfileSet(uint64_t view_id, ProfileSet& set);
    // The user's ProfileSet::GetHash, empty when the user has none.
    std::string GetHash(uint64_t user_id) const;

    // Drops the user sets and the loaded profiles (sets handed out keep
    // theirs) and deletes the recorded profile files; the view sets stay. 0.
    int Clear();

    void GetProfileManagerLock();
    void PutProfileManagerLock();

    // Where the profile numbered index lives in a profile folder: profile
    // files are named by their number, never by anything a server sends.
    static std::string ProfileFilePath(const std::string& folder, uint64_t index);

private:
    std::map<uint64_t, ProfileSet> _user_profile_set;
    std::map<uint64_t, ProfileSet> _view_profile_set;
    std::vector<shared_pointer<Profile>> _profiles;
    std::list<ustring> _temp_file_list;
    std::string _tmp_file_path;
    bool _auto_cleanup;
    mutable std::mutex mutex;
};
