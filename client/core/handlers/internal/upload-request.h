#pragma once

#include <cstdint>
#include <ctime>

#include "client/core/daemon-services/registry.h"
#include "client/eventdb/db-file-info.h"
#include "lib/fs/file.h"
#include "lib/fs/temp-file.h"
#include "protocol/pobject.h"

class EventContext;
class EventHandler;

// Describes the local version of an item as one upload request: where it
// goes, its base version, and one record per attribute, each a new value
// or a reference to the base version the server holds. A file's content is
// referred to when unchanged, sent whole without a usable base, or sent as
// a delta against the base's signature; one read of the file yields its
// MD4, the signature of the new version and the delta together, and an
// unchanged file (size and local time as recorded) is not read at all.
class UploadRequest {
public:
    // Files up to this size go in one "upload"; larger ones are resumable.
    static constexpr uint64_t kSimpleUploadLimit = 0x80000;

    explicit UploadRequest(EventHandler& handler);

    // Fills request ("resume_upload" when resumable, else "upload"); the
    // signature file is created only when the content is read. 0 or a
    // negative client error code.
    int PrepareUploadRequest(bool resumable, const File& local, const DBFileInfo& stored, PObject& request,
                             TempFile& signature);
    // The content record: 0, -1 when the file changed while it was read,
    // -3 on other failures.
    int PrepareFileBlock(PObject& request, TempFile& signature);
    void PrepareMtime(const File& local, const DBFileInfo& stored, PObject& request);
    // The exec bit of the described stat, which the content was read under.
    void PrepareExecBit(const File& local, const DBFileInfo& stored, PObject& request);

    // The stat the request describes: the one the content was read under
    // for a file, the caller's for a folder. The commit stores it as the
    // local state, so that a change made meanwhile is never taken as sent.
    const File& Described() const { return described; }
    // When that stat was taken (the caller's own time for a folder: 0).
    time_t DescribedAt() const { return described_at; }

    // FAT file systems keep times in 2-second steps.
    static uint32_t AdjustMtime(const Registry::Entry& entry, uint32_t mtime);
    // The local time to record for a file described under a stat taken at
    // described_at: 0 while the stat cannot tell a later edit in the same
    // second.
    static uint32_t RecordedLocalMtime(const Registry::Entry& entry, const File& described,
                                       time_t described_at);
    // The request tells the server nothing it does not hold, the
    // modification time aside.
    static bool IsFakeUploadRequest(const DBFileInfo& stored, const PObject& request);

private:
    // One pass over the file: its MD4 into hash, a new signature, and with
    // a delta name a delta against base_signature. A reader's code.
    int ReadContent(const ustring& full_path, const TempFile& signature, const ustring& delta,
                    const ustring& base_signature, ustring& hash) const;

    EventHandler& handler;
    EventContext& context;
    File described;
    time_t described_at = 0;
};
