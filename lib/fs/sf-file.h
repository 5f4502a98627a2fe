#pragma once

#include <cstdint>

#include "ustring/ustring.h"

// A uniquely named file under a prefix folder, made on demand and removed
// only by remove(). Copies name the same file.
class SFFile {
public:
    // Sets the folder used when an SFFile is given an empty prefix; 0.
    static int initialize(const ustring& prefix);

    explicit SFFile(const ustring& prefix = ustring());

    void setPrefix(const ustring& prefix) { m_prefix = prefix; }
    const ustring& getPath() const { return m_path; }

    // 0 (made now, or already held), or -1.
    int create();
    void remove();
    // The size FSStat reports for the file.
    uint64_t getSize() const;

private:
    ustring m_prefix;
    ustring m_path;

    static ustring default_prefix;
};
