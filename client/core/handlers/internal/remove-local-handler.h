#pragma once

#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/removed-folder-survey.h"
#include "lib/fs/file.h"

// A server removal carried out on the disk: the local item is not deleted
// but moved into the session's recycle bin, recorded there for the recycle
// cleaner and for downloads that find content by its digest, and its
// records leave the event database. A local file that changed since the
// last sync, or that the database never knew, is renamed aside as a
// conflict copy instead. In a removed folder only what matches the records
// goes: files that are new or changed stay where they are, with the
// folders that hold them, and are uploaded again; a folder the database
// does not know stays whole and is uploaded. Removals older than the
// recorded server state are dropped.
class RemoveLocalHandler : public EventHandler {
public:
    int Handle() override;

protected:
    bool FilterEvent() override;

private:
    bool TestRemoveLocalFilter(int& code);
    int HandleFilteredEvent(int code);
    bool IsFakeRemoveLocalEvent(const File& file);
    int Remove(File& file);
    int RemoveToRecycleBin(File& file);
    // The folder's unchanged entries into the recycle bin, the rest kept
    // and queued for upload; 0 or -1.
    int RemoveUnchangedEntries(const RemovedFolderSurvey& survey);
    // A fresh place in the recycle bin, its name (a "/" and 8 characters)
    // in name; empty when none could be made.
    ustring RecyclePlace(ustring& name);
};
