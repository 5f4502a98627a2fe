#pragma once

#include <cstdint>

#include "lib/fs/fs.h"
#include "ustring/ustring.h"

// One local path with the status taken by its latest stat; every operation
// that changes the file stats it again. Used by one thread at a time.
class File {
public:
    explicit File(const ustring& path, bool is_case_sensitive = true);

    // false for an empty path, otherwise whether FSStat succeeded.
    bool Stat();

    bool Exists() const { return file_info.isExist; }
    uint64_t GetSize() const { return file_info.size; }
    uint32_t GetLastModifiedTime() const { return file_info.mtime; }
    uint32_t GetMode() const { return file_info.mode; }
    uint32_t GetUid() const { return file_info.uid; }
    uint32_t GetGid() const { return file_info.gid; }
    bool IsFile() const { return file_info.type == FT_FILE; }
    bool IsDirectory() const { return file_info.type == FT_DIR; }
    const ustring& GetPath() const { return path; }
    const ustring& GetName() const { return file_info.name; }

    // false only when access is refused (EACCES or EPERM).
    bool CanRead() const;
    bool CanWrite() const;
    bool CanReadAndWrite() const;

    bool Rename(const ustring& dest_path);
    bool MakeDir();
    bool Delete();
    bool SetLastModifiedTime(uint32_t time);

    bool operator==(const File& other) const { return file_info == other.file_info; }
    bool operator!=(const File& other) const { return file_info != other.file_info; }

    // A new empty file in prefix; the File of the empty path on failure.
    static File CreateTempFile(const ustring& prefix);
    // A fresh path in prefix, nothing created; empty on failure.
    static ustring CreateTempFilePath(const ustring& prefix);

private:
    ustring path;
    bool is_case_sensitive;
    FILE_INFO file_info;
};
