/*
 * Lets several profiles answer as one. The four tests each hand a lambda to FirstBlock, which asks
 * the profiles in the order they were added, while GetHash reads only the MD5 texts recorded at
 * load.
 */
#include "lib/filterlist/profile-set.h"

#include <algorithm>

template <typename Test>
int ProfileSet::FirstBlock(Test test) const
{
    for (const shared_pointer<Profile>& profile : _profiles) {
        const int r = test(*profile);
        // Only a negative result blocks; later profiles are then not asked.
        if (r < 0)
            return r;
    }
    return 0;
}

int ProfileSet::TestFilePath(const ustring& path) const
{
    return FirstBlock([&](const Profile& p) { return p.TestFilePath(path); });
}

int ProfileSet::TestDirectoryPath(const ustring& path) const
{
    return FirstBlock([&](const Profile& p) { return p.TestDirectoryPath(path); });
}

int ProfileSet::TestFileSize(uint64_t size) const
{
    return FirstBlock([&](const Profile& p) { return p.TestFileSize(size); });
}

int ProfileSet::TestFullPathSize(uint64_t length) const
{
    return FirstBlock([&](const Profile& p) { return p.TestFullPathSize(length); });
}

std::string ProfileSet::GetHash() const
{
    std::vector<std::string> hashes;
    hashes.reserve(_profiles.size());
    for (const shared_pointer<Profile>& profile : _profiles)
        hashes.push_back(profile->GetMd5());
    // Sorting makes the order of adding irrelevant: "b1", "a0" gives "a0b1" either way.
    std::sort(hashes.begin(), hashes.end());
    std::string joined;
    for (const std::string& h : hashes)
        joined += h;
    return joined;
}
