#pragma once

#include "iconoverlay/linux/plugin/dfvl-exports.h"

#include <string>
#include <vector>

// The files the file manager asked about, by local path and by object, so
// that a refresh of a path reaches the object shown for it. A file stays
// registered until its object dies or another object takes its path; each
// registered object carries one weak reference, dropped when it leaves.
// Main thread only.
//
// Invariant: obj2name maps a file to P exactly when name2obj maps P to that
// file. The tables own their path copies; the file objects are borrowed.
class FileRegistry {
public:
    FileRegistry();
    // Drops the weak reference of every file still registered.
    ~FileRegistry();
    FileRegistry(const FileRegistry&) = delete;
    FileRegistry& operator=(const FileRegistry&) = delete;

    // Registers file under path: a file known under another path is moved,
    // another file known under this path is replaced.
    void Register(NautilusFileInfo* file, const char* path);
    // The file registered under path, or nullptr.
    NautilusFileInfo* Find(const char* path) const;
    // Every registered file.
    std::vector<NautilusFileInfo*> Files() const;
    size_t Size() const;

private:
    void Forget(NautilusFileInfo* file);
    static void WhenFileDies(gpointer registry, GObject* file);

    GHashTable* m_name2obj;
    GHashTable* m_obj2name;
};
