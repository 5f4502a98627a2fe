#pragma once

#include <string>

// A folder only this user can enter (0700), made under $TMPDIR (or /tmp)
// for files the server makes at run time, and removed with them when the
// object goes. The server puts only plain files in it.
class PrivateFolder {
public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Makes a new folder named after prefix (removing the one made before):
    // 0, or -1 with the reason in error.
    int Make(const std::string& prefix, std::string& error);
    // Empty until made.
    const std::string& path() const { return m_path; }
    // The folder and the files in it.
    void Remove();

private:
    std::string m_path;
};
