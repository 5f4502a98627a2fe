#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/filterlist/black-list2.h"
#include "ustring/ustring.h"

// MD5 of a file's whole content as 32 lower-case hexadecimal digits; a file
// that cannot be read counts as empty.
std::string CalFileMD5(const std::string& path);

// One server rule set, a black list loaded from one file. A profile never
// changes after it is loaded, so profile sets share it between threads; each
// test takes the lock of its black list.
class Profile {
public:
    Profile();
    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // Loads the rules and records the file's path and MD5. A file that is not
    // an acceptable black list leaves a profile that blocks nothing; 0.
    int LoadFromFile(const std::string& path);

    // The tests of the profile's black list; 0 for a profile without rules.
    int TestFilePath(const ustring& path) const;
    int TestDirectoryPath(const ustring& path) const;
    int TestFileSize(uint64_t size) const;
    int TestFullPathSize(uint64_t length) const;

    uint64_t GetId() const { return _id; }
    void SetId(uint64_t id) { _id = id; }
    const std::string& GetName() const { return _name; }
    void SetName(const std::string& name) { _name = name; }
    const std::string& GetPath() const { return _path; }
    const std::string& GetMd5() const { return _md5; }
    void SetMD5(const std::string& md5) { _md5 = md5; }

private:
    uint64_t _id;
    std::string _name;
    std::string _path;
    std::string _md5;
    std::unique_ptr<BlackList2> _black_list;
};
