/*
 * Keeps the filter profiles that apply to each user and view. LoadProfiles replaces them all with
 * the files of a folder; AddProfileByContext turns a JSON description into a filter file and
 * passes it to AddProfileByFile, which loads it and adds the one object to the sets of the given
 * users and views. The getters copy a set out under the mutex. The adding methods and Clear do not
 * lock, so threads sharing a manager must hold GetProfileManagerLock around them, but not around
 * LoadProfiles or the getters, which lock the same mutex themselves.
 */
#include "lib/filterlist/profile-manager.h"

#include <algorithm>
#include <exception>
#include <json/reader.h>
#include <memory>

#include "filter/dv-filter.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

const char kComp[] = "sync_task_debug";

bool IsDecimal(const std::string& s)
{
    // The empty name needs its own test, since all_of is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Folders list their entries in no particular order; profiles are numbered
// and tested in this one, so that the first-listed profile of the server
// decides a path that several of them block.
bool LoadsBefore(const std::string& a, const std::string& b)
{
    const bool da = IsDecimal(a);
    const bool db = IsDecimal(b);
    if (da != db)
        return da;
    // Of two decimal names the shorter comes first: "9" precedes "10", where text order alone
    // would put "10" first. Comparing lengths instead of parsed values means that no name is too
    // long to be ordered. A leading zero counts as a digit, so "010" comes after "10".
    if (da && a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

Json::Value ParseDescription(const std::string& text)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    // The text comes from a server; the reader throws on nesting it will
    // not follow, which is no reason to stop the daemon.
    try {
        if (reader->parse(text.data(), text.data() + text.size(), &value, &errors))
            return value;
    } catch (const std::exception& e) {
        errors = e.what();
    }
    // Parser messages span several lines; joined, they stay one log entry.
    std::replace(errors.begin(), errors.end(), '\n', ' ');
    LOG_WARNING(kComp, "Profile description does not parse, taken as empty: %s", errors.c_str());
    // JsonValueToFilterFile accepts this null value and finds no members in it, so the profile is
    // still written, with the rules that filter_init sets.
    return Json::Value();
}

int StringsInto(const Json::Value& json, const char* member, value_type_string_set& set)
{
    if (!json.isMember(member))
        return 0;
    const Json::Value& items = json[member];
    if (!items.isArray()) {
        LOG_ERROR(kComp, "Profile member '%s' has the wrong type", member);
        return -1;
    }
    // A list that is present replaces the set instead of adding to it, so [] leaves it empty,
    // while an absent member keeps what filter_init put there.
    vt_string_set_destroy(&set);
    if (vt_string_set_init(&set, 0) != 0) {
        LOG_ERROR(kComp, "Failed to init vt_string_set_init");
        return -1;
    }
    for (const Json::Value& item : items) {
        // An empty text (or one cut short by a NUL) would make the written
        // file unreadable, and the whole profile would then block nothing.
        const std::string text = item.isString() ? item.asString() : std::string();
        // An item that is not a string, such as 5 or null, has become empty text above and is
        // refused here as well.
        if (text.empty() || text.find('\0') != std::string::npos ||
            vt_string_set_insert(&set, text.c_str()) != 0) {
            LOG_ERROR(kComp, "Failed to set vt_string_set");
            return -1;
        }
    }
    return 0;
}

int NumberInto(const Json::Value& json, const char* member, uint64_t& number)
{
    if (!json.isMember(member))
        return 0;
    const Json::Value& value = json[member];
    // Takes whole numbers from 0 to 4294967295, the range in which asUInt cannot throw; -1 or "10"
    // in quotes is an error.
    if (!value.isUInt()) {
        LOG_ERROR(kComp, "Profile member '%s' has the wrong type", member);
        return -1;
    }
    number = value.asUInt();
    return 0;
}

} // namespace

ProfileManager& ProfileManager::GetInstance()
{
    static ProfileManager manager;
    return manager;
}

ProfileManager::ProfileManager() : _auto_cleanup(false) {}

ProfileManager::~ProfileManager()
{
    Clear();
}

int ProfileManager::Initialize(const std::string& tmp_folder, bool auto_cleanup)
{
    _tmp_file_path = tmp_folder;
    _auto_cleanup = auto_cleanup;
    // Mode 0700 keeps the folder to its owner. An empty name creates nothing, and
    // AddProfileByContext then refuses to write.
    if (!tmp_folder.empty() && FSMKDirP(tmp_folder, nullptr, false, 0700) != 0)
        LOG_WARNING(kComp, "Cannot create profile folder '%s'", tmp_folder.c_str());
    return 0;
}

int ProfileManager::LoadProfiles(uint64_t user_id, const ustring& folder)
{
    DIR_HANDLE dir;
    // Opened before anything is cleared, so that a folder which cannot be opened leaves the former
    // profiles in place.
    if (FSOpenDir(folder, 0, dir) != 0) {
        LOG_ERROR(kComp, "Fail to open dir %s", folder.c_str());
        return -1;
    }
    const std::lock_guard<std::mutex> hold(mutex);
    Clear();
    LOG_DEBUG(kComp, "Setting profile for user %lld, from folder '%s'", static_cast<long long>(user_id),
              folder.c_str());

    std::vector<std::string> names;
    DIR_ENTRY entry;
    int r;
    while ((r = FSReadDir(dir, entry)) == 1) {
        if (entry.name != "." && entry.name != "..")
            names.push_back(entry.name.str());
    }
    if (r < 0)
        LOG_ERROR(kComp, "Failed when FSReadDir %s.", folder.c_str());
    FSCloseDir(dir);

    // The user gets a set even when the folder is empty: a caller that found
    // none would keep its old set, and a server that dropped its last
    // profile would go on blocking what that profile blocked.
    _user_profile_set[user_id];
    std::sort(names.begin(), names.end(), LoadsBefore);
    // Ids are positions in the sorted order, not the file names: files "3" and "10" get the ids 0
    // and 1.
    uint64_t id = 0;
    for (const std::string& name : names)
        AddProfileByFile(id++, "", folder.str() + "/" + name, {user_id}, {});
    return 0;
}

int ProfileManager::AddProfileByFile(uint64_t id, const std::string& name, const std::string& path,
                                     const std::vector<uint64_t>& user_ids,
                                     const std::vector<uint64_t>& view_ids)
{
    shared_pointer<Profile> profile = make_shared_pointer<Profile>();
    profile->LoadFromFile(path);
    profile->SetId(id);
    profile->SetName(name);

    _profiles.push_back(profile);
    // With clean-up on, the manager owns the file from here: the next Clear deletes it, including
    // the Clear in LoadProfiles and in the destructor.
    if (_auto_cleanup)
        _temp_file_list.push_back(path);
    for (const uint64_t user : user_ids) {
        _user_profile_set[user].Add(profile);
        LOG_DEBUG(kComp, "Set profile into user_profile_set of userid '%lld' '%lld'",
                  static_cast<long long>(user), static_cast<long long>(id));
    }
    for (const uint64_t view : view_ids) {
        _view_profile_set[view].Add(profile);
        LOG_DEBUG(kComp, "Set profile into _view_profile_set of view_id '%llu' '%llu'",
                  static_cast<unsigned long long>(view), static_cast<unsigned long long>(id));
    }
    return 0;
}

int ProfileManager::AddProfileByContext(uint64_t id, const std::string& name, const std::string& json_text,
                                        const std::vector<uint64_t>& user_ids,
                                        const std::vector<uint64_t>& view_ids)
{
    const Json::Value description = ParseDescription(json_text);
    // Without a folder of its own the file would land beside whatever the
    // process happens to run in.
    if (_tmp_file_path.empty()) {
        LOG_ERROR(kComp, "Profile update failed: tmpfile create fail..");
        return -1;
    }
    // The id is the file name, so adding the same id again writes to the same path.
    const std::string path = ProfileFilePath(_tmp_file_path, id);
    if (JsonValueToFilterFile(description, path) != 0) {
        LOG_ERROR(kComp, "fail JsonValueToFilterFile");
        return -1;
    }
    return AddProfileByFile(id, name, path, user_ids, view_ids);
}

int ProfileManager::JsonValueToFilterFile(const Json::Value& json, const std::string& path)
{
    Filter filter;
    if (filter_init(&filter) != 0) {
        LOG_ERROR(kComp, "Failed to init black-list filter");
        return -1;
    }
    // JsonCpp allows looking up members only in null and object values, so an array or a number
    // must be turned away before isMember is called.
    if (!json.isNull() && !json.isObject()) {
        LOG_ERROR(kComp, "Profile description has the wrong type");
        return -1;
    }
    // The first bad member ends the chain before filter_write, so a faulty description leaves no
    // file with half of its rules.
    if (StringsInto(json, "black_path_prefix_selective_sync", filter.common.black_dir_prefix) != 0 ||
        StringsInto(json, "filtered_extensions", filter.file.black_ext) != 0 ||
        StringsInto(json, "filtered_names", filter.file.black_name) != 0 ||
        NumberInto(json, "filtered_max_upload_size", filter.file.max_size) != 0 ||
        NumberInto(json, "filtered_max_name_length", filter.common.max_length) != 0)
        return -1;

    LOG_DEBUG(kComp, "======= filePath '%s' created as profile. =====", path.c_str());
    if (filter_write(&filter, path.c_str()) != 0) {
        LOG_ERROR(kComp, "Failed to write black filter list to file '%s' ", path.c_str());
        return -1;
    }
    return 0;
}

int ProfileManager::GetUserProfileSet(uint64_t user_id, ProfileSet& set)
{
    const std::lock_guard<std::mutex> hold(mutex);
    LOG_DEBUG(kComp, "GetUserProfileSet profile get %lld", static_cast<long long>(user_id));
    // Looked up with find because [] would create a set for an unknown user, and later calls would
    // then succeed for it.
    const auto found = _user_profile_set.find(user_id);
    if (found == _user_profile_set.end()) {
        LOG_DEBUG(kComp, "GetUserProfileSet Failed");
        return -1;
    }
    // Copied while the mutex is held, as a reload on another thread clears the map that found
    // points into.
    set = found->second;
    LOG_DEBUG(kComp, "GetUserProfileSet Success set size = %d", static_cast<int>(set.size()));
    return 0;
}

int ProfileManager::LoadProfileSet(const ustring& folder, ProfileSet& set)
{
    // A manager of its own leaves the shared profiles alone, and user 0 is just a key inside it.
    // It is built with clean-up off, so its destructor does not delete the folder's files.
    ProfileManager own;
    if (own.LoadProfiles(0, folder) != 0)
        return -1;
    return own.GetUserProfileSet(0, set);
}

int ProfileManager::GetViewProfileSet(uint64_t view_id, ProfileSet& set)
{
    const std::lock_guard<std::mutex> hold(mutex);
    LOG_DEBUG(kComp, "GetViewProfileSet profile get for view %lld", static_cast<long long>(view_id));
    const auto found = _view_profile_set.find(view_id);
    // A view gets a set when AddProfileByFile first names it. LoadProfiles clears the views and
    // names none, so after it this fails until a profile is added for the view.
    if (found == _view_profile_set.end()) {
        LOG_DEBUG(kComp, "get profile set for view %llu is empty", static_cast<unsigned long long>(view_id));
        return -1;
    }
    set = found->second;
    LOG_DEBUG(kComp, "GetViewProfileSet Success set size = %d", static_cast<int>(set.size()));
    return 0;
}

std::string ProfileManager::GetHash(uint64_t user_id) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    const auto found = _user_profile_set.find(user_id);
    return found == _user_profile_set.end() ? std::string() : found->second.GetHash();
}

// Takes no lock because LoadProfiles calls it with the mutex held, and a std::mutex must not be
// locked twice by one thread.
int ProfileManager::Clear()
{
    _user_profile_set.clear();
    _profiles.clear();
    // Each file is deleted once: a later profile may be written under the same name.
    for (const ustring& path : _temp_file_list) {
        LOG_DEBUG(kComp, "removing '%s'\n for Profile Manager clear.", path.c_str());
        FSRemove(path);
    }
    _temp_file_list.clear();
    return 0;
}

// For callers that group several adding calls or a Clear into one step; the same thread must
// release it with PutProfileManagerLock.
void ProfileManager::GetProfileManagerLock()
{
    mutex.lock();
}

void ProfileManager::PutProfileManagerLock()
{
    mutex.unlock();
}

std::string ProfileManager::ProfileFilePath(const std::string& folder, uint64_t index)
{
    return folder + "/" + std::to_string(index);
}
