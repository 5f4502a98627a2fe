#pragma once

#include <string>

// A small file that announces this process (its pid, its port) to the
// desktop client. It is written 0600 under a temporary name and renamed into
// place, and removed only while it still holds what this process wrote: the
// desktop client may start the next daemon before this one has ended.
class OwnedFile {
public:
    OwnedFile(std::string path, std::string content);
    // Removes the file when it is still ours.
    ~OwnedFile();
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    // 0 or -errno.
    int Write();
    void Remove();
    const std::string& Path() const { return path; }

private:
    const std::string path;
    const std::string content;
    bool written = false;
};
