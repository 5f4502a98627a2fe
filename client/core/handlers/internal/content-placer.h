#pragma once

#include <cstdint>
#include <functional>

#include "client/core/handlers/internal/download-conflict.h"
#include "client/eventdb/db-file-info.h"
#include "lib/fs/file.h"
#include "lib/fs/temp-file.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

class EventContext;
class EventHandler;
class ReceivedContent;

// Turns a complete download reply into the item on disk. A folder is made
// and given its time; a file's new content is produced from the whole
// content or a patch the reply names, verified against its MD4, given its
// mode and time and put at the target in one move, after any local entry in
// its way has been dealt with (DownloadConflict): exchanged with the entry
// the check left there, which comes out to be removed, or kept as a
// conflict copy when it was written meanwhile. New content only ever lies
// in the session's working folder until that move; when the move fails it
// goes to the recycle bin, where the next attempt finds it by its digest. Nothing follows a symbolic link,
// and the sync folder itself never changes mode.
//
// One placer serves one event of one handler, on the handler's thread.
class ContentPlacer {
public:
    // The handler gives the context, the worker's abort flag and error
    // action; base is the event database record the download started from;
    // patch_err_count is the handler's count of consecutive patches that
    // failed on an unchanged basis.
    ContentPlacer(EventHandler& handler, const DBFileInfo& base, int& patch_err_count);

    // The signature of new content: block length and strong-sum length.
    static constexpr uint32_t kSignBlock = 2048;
    static constexpr uint32_t kSignHash = 8;

    // Where whole content may have been hashed as it arrived (not owned);
    // without it, or when it followed another file, the content is read.
    void UseReceived(ReceivedContent* content) { received = content; }

    // local_file is the target as opened at the start of the event (its
    // size and time of that moment). 0 or a negative client error code.
    int ProcessDownload(const File& local_file, PObject& reply, TempFile& sign_file);

    // The parts, in the order ProcessDownload runs them.
    int ProcessDownloadDirectory(const File& local_file, const PObject& reply);
    int ProcessDownloadFile(const File& local_file, const PObject& reply, TempFile& sign_file);
    // Sets new_path to the file that holds the verified new content: the
    // target itself when the content is already in place.
    int PrepareDownloadFile(const PObject& reply, ustring& new_path, TempFile& sign_file);
    // What a patch or digest failure leaves to do, judged by the local file.
    enum class PatchFailure {
        // It already is the new version: nothing is to be placed.
        kAlreadyNew,
        // The basis is unchanged, so the patch was bad (given up after 3),
        // or the judgement itself failed: the event is tried again.
        kRetry,
        // The basis is gone, or was changed and is now moved aside: the
        // event goes back to the pool.
        kReturnEvent,
    };
    PatchFailure HandleDownloadPatchError(const PObject& reply);
    int MoveFileToTarget(const ustring& new_path, const PObject& reply);
    // 0 or -1; the file is deleted when it cannot be kept.
    int MoveFileToRecycleBin(const ustring& path, uint64_t size, const ustring& hash,
                             const ustring& mac_hash);
    static void AdjustMtimeForMSDOS(PObject& reply);
    // placed_new: path is new content of this download, which gets the
    // whole mode; an existing file changes its execute bits only. 0 or -3.
    int UpdatePermission(const ustring& path, const PObject& reply, bool placed_new);
    // 0 or -1.
    int UpdateModifyTime(const ustring& path, const PObject& reply);

    // Seams for tests: the umask new files are made with (read from the
    // process by default); the moves go through the context's file system.
    void SetUmask(uint32_t mask) { umask = mask; }
    // Runs between the conflict check and the last comparison with it.
    void SetAfterConflictCheck(std::function<void()> hook) { after_check = std::move(hook); }
    // Runs between the last comparison and the placement.
    void SetBeforePlacement(std::function<void()> hook) { before_placement = std::move(hook); }

private:
    // The moves that put the new content in place, through the context's
    // file system: renameat2 with the flags RENAME_EXCHANGE, RENAME_NOREPLACE
    // or 0 (a plain rename over the target, across file systems by a synced
    // copy). 0 or -errno.
    int Move(const ustring& from, const ustring& to, unsigned flags) const;
    int UpdateExecBit(const ustring& path, const PObject& reply, bool placed_new);
    // The highest of path and its folders below the sync folder that does
    // not exist yet; empty when path exists.
    ustring FirstMissing(const ustring& path) const;
    // Has the folder of each entry a placement made fsynced before the
    // record commits (with the record's group when records are grouped):
    // path's folder and, up to first_made (empty: none), the folders made
    // for it. 0, or -3 after an ERROR line.
    int SyncEntries(const ustring& path, const ustring& first_made) const;
    int* AbortFlag() const;
    // The final move of new_path to the target, after the last comparison
    // with the conflict check: 0 once placed (the folder not yet synced);
    // ERR_CONFLICT_DOWNLOAD when the target changed, ERR_SYS when the move
    // failed, new_path then still holding the new content.
    int PlaceOverTarget(const ustring& new_path, const ustring& target);
    // After an exchange, displaced holds what stood at the target: removed
    // when it is what the check judged, else kept as a conflict copy.
    // Codes as PlaceOverTarget.
    int SettleDisplaced(const ustring& displaced, const ustring& target);
    // New content that could not be placed waits in the recycle bin, where
    // the retry finds it by its digest.
    void KeepForTheRetry(const ustring& new_path, const PObject& reply);
    // The digest and signature of the whole content at path, read from it:
    // 0 or a reader's error.
    int ReadWhole(const ustring& path, ustring& digest, const TempFile& sign_file) const;

    EventHandler& handler;
    EventContext& context;
    const DBFileInfo base;
    int& patch_err_count;
    DownloadConflict conflict;
    uint32_t umask;
    std::function<void()> after_check;
    std::function<void()> before_placement;
    ReceivedContent* received = nullptr;
};
