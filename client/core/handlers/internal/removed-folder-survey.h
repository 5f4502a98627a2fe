#pragma once

#include <string>
#include <vector>

#include "client/core/helpers/file-helper.h"
#include "ustring/ustring.h"

class FileEventDB;
class ForceHashCheckListCpp;

// What of a local folder the server removed may go with it: the folder's
// tree compared with the session's records. A file the records do not
// know or that changed since the last sync, an entry of another kind than
// recorded, and a folder that could not be read to its end are the user's
// work and stay, with every folder holding them; everything else matches
// the server's last state and may go to the recycle bin.
class RemovedFolderSurvey : private WalkHandler {
public:
    struct Item {
        ustring path; // relative to the session's folder
        bool is_dir = false;
    };

    // folder: the removed folder's relative path; full_path: where it lies.
    RemovedFolderSurvey(FileEventDB& db, ForceHashCheckListCpp* force_hash, bool is_msdos,
                        const ustring& folder, const ustring& full_path);

    // 0 once the tree was listed; -1 when *abort_flag was found set.
    int Run(const int* abort_flag);

    // Whether everything below the folder matches its records.
    bool Unchanged() const { return kept.empty(); }
    // What stays, the folder itself first and every folder before what it
    // holds.
    const std::vector<Item>& Kept() const { return kept; }
    // The largest unchanged entries, each directly in a kept folder: one
    // move each takes all of them away.
    const std::vector<Item>& Movable() const { return movable; }

private:
    struct Entry {
        ustring path;
        bool is_dir;
        bool keep;
    };

    bool IsIgnored(const DIR_ENTRY& entry, const ustring& full) override;
    int Handle(const DIR_ENTRY& entry, const ustring& full) override;
    int HandleUnreadable(const ustring& full) override;
    ustring RelativePath(const ustring& full) const;
    bool Differs(const DIR_ENTRY& entry, const ustring& path, const ustring& full);

    FileEventDB& db;
    ForceHashCheckListCpp* force_hash;
    const bool is_msdos;
    const ustring folder;
    const ustring full_path;
    // The flag of the run under way.
    const int* abort_flag = nullptr;
    std::vector<Entry> entries;
    // Folders that could not be read to their end.
    std::vector<ustring> unreadable;
    std::vector<Item> kept;
    std::vector<Item> movable;
};
