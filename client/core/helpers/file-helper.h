#pragma once

#include <cstdint>
#include <functional>

#include "client/filelist/file-list.h"
#include "lib/fs/fs.h"
#include "ustring/ustring.h"

struct DBFileInfo;
class ForceHashCheckListCpp;

// What Walk hands each entry of a folder tree to.
class WalkHandler {
public:
    virtual ~WalkHandler() = default;
    // True skips the entry and, for a folder, everything below it.
    virtual bool IsIgnored(const DIR_ENTRY& entry, const ustring& path) = 0;
    // Negative stops the walk.
    virtual int Handle(const DIR_ENTRY& entry, const ustring& path) = 0;
    // A folder of the tree (the walked one included) that exists but could
    // not be opened or read to its end. Its listing is missing or partial,
    // so nothing may be taken as gone below it: a rescan must not derive
    // removals there. A folder that vanished meanwhile is not reported.
    // Negative stops the walk.
    virtual int HandleUnreadable(const ustring& path) = 0;
};

// Helpers of the transfer handlers for the local side of a sync folder.
class FileHelper {
public:
    enum WalkFlag {
        // A folder is handed to Handle after everything below it.
        WALK_CHILDREN_FIRST = 1,
        // Entries carry their mtime and size; without it both are 0.
        WALK_STAT = 2,
        // The lowest bit of each mtime is cleared (MS-DOS file systems).
        WALK_EVEN_MTIME = 4,
    };

    // How a folder's listing went.
    enum class Listing {
        kRead,
        // It exists but could not be opened or read to its end (a WARNING
        // says so): its listing is missing or partial, so nothing may be
        // taken as gone below it.
        kUnreadable,
        // It is no longer there, or no longer a folder: its removal reaches
        // the walker as an event of its own.
        kVanished,
    };

    // Hands each entry of the folder at path to each, in the order the file
    // system lists them ("." and ".." left out; WALK_STAT and
    // WALK_EVEN_MTIME as for Walk), until each returns false. A symbolic
    // link at path is not followed. One folder is open at a time per call,
    // so a caller that buffers a folder's entries walks any depth with one
    // descriptor.
    static Listing ListFolder(const ustring& path, int flag,
                              const std::function<bool(const DIR_ENTRY&)>& each);

    // Walks the tree below path in the order the file system lists it; 0,
    // or -1 when *abort_flag was found set or a handler call failed. No
    // folder is opened through a symbolic link, path itself included (one
    // there reads as a folder gone); its parents are the caller's to check.
    static int Walk(const ustring& path, WalkHandler& handler, int flag, const int* abort_flag);

    // Whether the local item at current_file differs from its last
    // synchronised record: another kind, another size or mtime, or a name
    // the forced-hash list wants hashed always. The context is the worker's
    // event context (its path, session entry and forced-hash list).
    template <typename EventContextT>
    static bool LocallyModified(EventContextT& context, const ustring& current_file,
                                const DBFileInfo& base_info)
    {
        return LocallyModified(context.GetPath(), context.GetEntry().isMSDOS,
                               AsPointer(context.GetForceHashCheckList()), current_file, base_info);
    }
    // The same with the context's parts given one by one; force_hash may be
    // null (no name is forced).
    static bool LocallyModified(const ustring& path, bool is_msdos, ForceHashCheckListCpp* force_hash,
                                const ustring& current_file, const DBFileInfo& base_info);

    // Whether the local item holds other content than its record: as
    // LocallyModified, but a file of the recorded size whose MD4 digest is
    // the recorded one is unchanged whatever its mtime (a record may keep no
    // mtime, 0, for a file written in the second it was looked at). For the
    // decisions that would take the item away, where reading it once is
    // cheaper than a conflict copy of an untouched file.
    static bool ContentChanged(const ustring& path, bool is_msdos, ForceHashCheckListCpp* force_hash,
                               const ustring& current_file, const DBFileInfo& base_info,
                               const int* abort_flag);

    // 0 with the MD4 digest text in hash, or -1.
    static int CalculateMd4FromFile(const ustring& full_path, ustring& hash, int* abort_flag);
    // Moves the file to a fresh temporary path made from temp_path_prefix and
    // deletes it there, so it leaves its folder in one step; false when the
    // rename fails.
    static bool RemoveByRename(const ustring& file, const ustring& temp_path_prefix);
    // 0; name and the mtime and size of attr from entry (size 0 but for a
    // file), acl_hash left as it was.
    static int GetNameAndAttribute(const DIR_ENTRY& entry, const ustring& path, ustring& name,
                                   FileList::Attribute& attr);
    // The mtime and size of attr from entry, as GetNameAndAttribute sets them.
    static void GetAttribute(const DIR_ENTRY& entry, FileList::Attribute& attr);
    static ustring GetBaseName(const ustring& path);
    // -1: this platform keeps no attribute side files.
    static int CreateMacAttrFile(const ustring& file_path, const ustring& temp_path, ustring& mac_attr_file,
                                 uint64_t& mac_attr_size, ustring& mac_attr_hash);
    // 0: this platform keeps no inode records.
    template <typename EventContextT>
    static int UpdatePathInode(EventContextT& /*context*/)
    {
        return 0;
    }

private:
    // The list's answer for the name after the last "/" (1 forced, 0 not);
    // -1 for "" and "/".
    static int TestForceHash(const ustring& path, ForceHashCheckListCpp* force_hash);
    static ForceHashCheckListCpp* AsPointer(ForceHashCheckListCpp& list) { return &list; }
    static ForceHashCheckListCpp* AsPointer(ForceHashCheckListCpp* list) { return list; }
};
