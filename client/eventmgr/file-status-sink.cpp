/*
 * Passes each status report on, either to the file status database, whose result goes back to the
 * caller, or to the matching callback stored at construction.
 */
#include "client/eventmgr/file-status-sink.h"

#include <utility>

#include "lib/filestatus/file-status-db.h"

FileStatusSink::FileStatusSink(EmblemSender uptodate, EmblemSender syncing)
    : m_uptodate(std::move(uptodate)), m_syncing(std::move(syncing))
{
}

int FileStatusSink::RemoveFileStatus(const ustring& absPath)
{
    return FileStatusDB::rmFileStatByPath(absPath);
}

void FileStatusSink::ReportUptodate(const ustring& absPath, const ustring& syncFolder)
{
    // Calling an empty std::function throws, so a sink built without this sender skips the
    // message.
    if (m_uptodate)
        m_uptodate(absPath, syncFolder);
}

int FileStatusSink::SetSyncing(const ustring& absPath, bool isDir)
{
    FileStatusInfo row;
    row.fileType = isDir ? SFT_DIR1 : SFT_FILE1;
    row.syncStatus = FSTAT_SYNCING;
    row.path = absPath;
    return FileStatusDB::setFileSyncStat(row);
}

void FileStatusSink::ReportSyncing(const ustring& absPath, const ustring& syncFolder)
{
    if (m_syncing)
        m_syncing(absPath, syncFolder);
}
