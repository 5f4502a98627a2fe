#include "client/eventmgr/file-status-sink.h"

#include <utility>

#include "lib/filestatus/file-status-db.h"

FileStatusSink::FileStatusSink(UptodateSender sender) : m_sender(std::move(sender)) {}

int FileStatusSink::RemoveFileStatus(const ustring& absPath)
{
    return FileStatusDB::rmFileStatByPath(absPath);
}

void FileStatusSink::ReportUptodate(const ustring& absPath, const ustring& syncFolder)
{
    if (m_sender)
        m_sender(absPath, syncFolder);
}
