#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/shared-pointer.h"
#include "lib/filterlist/profile.h"
#include "ustring/ustring.h"

// The profiles that apply together: a path is blocked when any of them blocks
// it. Copies share the profiles, so a set stays valid after the profile
// manager has dropped its own references. One set object is changed by one
// thread; its copies are read by any.
class ProfileSet {
public:
    // The first blocking result in profile order; 0 when none blocks.
    int TestFilePath(const ustring& path) const;
    int TestDirectoryPath(const ustring& path) const;
    int TestFileSize(uint64_t size) const;
    int TestFullPathSize(uint64_t length) const;

    size_t size() const { return _profiles.size(); }
    shared_pointer<Profile> operator[](size_t i) const { return _profiles[i]; }
    void Add(const shared_pointer<Profile>& profile) { _profiles.push_back(profile); }

    // The profiles' MD5 texts sorted in ascending byte order and joined
    // without separator, as the server builds it from its own list.
    std::string GetHash() const;

private:
    template <typename Test>
    int FirstBlock(Test test) const;

    std::vector<shared_pointer<Profile>> _profiles;
};
