#pragma once

#include "ustring/ustring.h"

class BlackList2;
class ProfileSet;
class WhiteListCpp;

// The input of a filter test: one path of a session and the rule objects to
// test it against. The lists are not owned; whoever fills the context keeps
// them alive for the test, and a null list is simply not consulted.
struct FilterContext {
    ustring path;      // relative to the sync folder, beginning with "/"
    ustring full_path; // on the local disk
    bool is_dir;
    ustring local_watch; // the session's local sync folder; empty skips the working-folder test
    WhiteListCpp* white_list = nullptr;
    BlackList2* black_list = nullptr;
    ProfileSet* profile_set = nullptr;

    FilterContext(bool dir, const ustring& rel_path, const ustring& local_path)
        : path(rel_path), full_path(local_path), is_dir(dir)
    {
    }

    void SetLocalWatch(const ustring& folder) { local_watch = folder; }
    void SetWhiteList(WhiteListCpp* list) { white_list = list; }
    void SetBlackList(BlackList2* list) { black_list = list; }
    void SetProfileSet(ProfileSet* set) { profile_set = set; }
};
