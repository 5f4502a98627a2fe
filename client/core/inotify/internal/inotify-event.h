#pragma once

#include <cstdint>
#include <ostream>
#include <string>

// One kernel inotify record as the watch tree translates it: which root's
// tree holds the watch and where the watched folder lies below that root.
// A plain value, copied freely.
class INotifyEvent {
public:
    static constexpr uint32_t kIsDir = 0x40000000;

    // The kernel's name of the highest event bit of the mask ("IN_CREATE");
    // empty when no event bit is set or the bit has no name.
    static const char* TypeName(uint32_t mask);

    const std::string& GetName() const { return name; }
    // The watched folder relative to its root: "/" for the root itself.
    const std::string& GetPath() const { return wd_path; }
    // The entry the record is about: the watched folder itself when the
    // record has no name.
    std::string GetEventPath() const;
    uint32_t GetMask() const { return mask; }
    uint32_t GetType() const { return mask & 0xFFFF; }
    uint32_t GetCookie() const { return cookie; }
    int GetDescriptor() const { return wd; }
    int GetRoot() const { return root; }
    bool IsDir() const { return (mask & kIsDir) != 0; }
    void Clear() { *this = INotifyEvent(); }

    // -1 for the queue overflow record.
    int wd = -1;
    uint32_t mask = 0;
    uint32_t cookie = 0;
    std::string name;
    // The top watch of the tree; -1 when the record has no watch.
    int root = -1;
    std::string wd_path;
};

// One line for diagnostics: "wd: 3, type: IN_CREATE(0x40000100), cookie: 0,
// name: a, root: 1, wd_path: /, path: /a (dir)".
std::ostream& operator<<(std::ostream& out, const INotifyEvent& event);
