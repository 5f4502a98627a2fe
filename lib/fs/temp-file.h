#pragma once

#include <memory>

#include "ustring/ustring.h"

// A uniquely named file under a prefix folder, removed when its last owner
// goes unless it was made permanent. Copies share the file and its owner
// count. Used by one thread at a time.
class TempFile {
public:
    // Sets the folder used when a TempFile is given an empty prefix; 0.
    static int initialize(const ustring& prefix);

    explicit TempFile(const ustring& prefix = ustring());
    TempFile(const TempFile& other);
    // Takes over the other's file; a file this object held alone is removed,
    // even when it was made permanent.
    TempFile& operator=(const TempFile& other);
    ~TempFile();

    void setPrefix(const ustring& prefix) { tmp_prefix = prefix; }
    const ustring& getPath() const { return path; }

    // 0, or -1 when the file cannot be made or a file is already held.
    int create();
    // As create, but only the fresh name is taken: its writer makes the
    // file (and it is removed as a made one would be). For an output that
    // would otherwise replace an empty file made just for it.
    int reserve();
    void remove();
    void convert_permanent() { permanent = true; }

private:
    // create and reserve: the name (and file) make gives, logged with verb
    // when it fails and doing when it succeeds.
    int take(int (*make)(const ustring& prefix, ustring& path), const char* verb, const char* doing);
    // Gives up this object's share of its file.
    void release(bool keep_permanent);
    void share(const TempFile& other);

    ustring tmp_prefix;
    ustring path;
    // 0 = no file, 1 = one owner, more = shared.
    std::shared_ptr<int> ref;
    bool permanent = false;

    static ustring default_prefix;
};
