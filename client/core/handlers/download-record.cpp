/*
 * Builds the database record that a handled server change leaves behind; writing it is up to the
 * caller. The root folder's record starts blank, while the other two start from the stored one and
 * overlay what the event or the download response states.
 */
#include "client/core/handlers/internal/download-record.h"

#include "client/core/handlers/internal/attribute-record.h"
#include "client/core/privilege-reader/privilege-reader.h"

namespace DownloadRecord {
namespace {

// The server-side columns, from the event's privileges.
void SetServerColumns(const Event& event, DBFileInfo& record)
{
    record.serverExecBit = event.m_exec_bit;
    record.serverPrivilege = event.m_privilege;
}

// The content description and ids the event carries.
void SetFromEvent(const Event& event, DBFileInfo& record)
{
    record.isExist = 1;
    record.syncID = event.m_sync_id;
    record.maxSyncID = event.m_max_id;
    record.fileType = event.isDir() ? 1 : 0;
    record.fileSize = event.m_data_size;
    record.fileCheckSum = event.m_data_hash;
    record.execBit = event.m_exec_bit;
    record.macHash = event.m_mac_attr_hash;
    record.path = event.m_path;
    SetServerColumns(event, record);
}

} // namespace

DBFileInfo ForRootFolder(const Event& event)
{
    DBFileInfo record;
    SetFromEvent(event, record);
    record.fileModTime = event.m_time;
    record.privilege = event.m_privilege;
    return record;
}

// Both modification times, the signature path and the local privilege stay as stored; a caller
// that needs others sets them on the result.
DBFileInfo ForFakeEvent(const Event& event, const DBFileInfo& old)
{
    DBFileInfo record = old;
    SetFromEvent(event, record);
    return record;
}

DBFileInfo ForDownload(const PObject& response, const DBFileInfo& old, const ustring& path,
                       const ustring& sign_file)
{
    DBFileInfo record = old;
    record.syncID = response["sync_id"].asUInt64();
    record.maxSyncID = response["max_id"].asUInt64();
    record.fileType = response["is_dir"].asBool() ? 1 : 0;
    record.isExist = 1;
    record.path = path;
    // A folder has no content, so size and hash left from a file once recorded at this path are
    // wiped. A file reply without "file" keeps the old ones.
    if (record.fileType) {
        record.fileSize = 0;
        record.fileCheckSum = ustring();
    } else if (response.hasMember("file")) {
        record.fileSize = response["file"]["size"].asUInt64();
        record.fileCheckSum = response["file"]["hash"].asString();
    }
    // A time whose source is the base is not taken over, and the recorded one stands.
    if (response.hasMember("mtime") &&
        AttributeRecord::GetSource(response, "mtime") != AttributeRecord::SOURCE_BASE)
        record.fileModTime = response["mtime"]["mtime"].asUInt32();
    record.localFileModTime = record.fileModTime;
    if (response.hasMember("mac_attribute"))
        record.macHash = response["mac_attribute"]["hash"].asString();
    bool executable = false;
    if (AttributeRecord::ResolveExecBit(response, old, executable))
        record.execBit = executable ? 1 : 0;
    // This must be read before the folder rule below: for a folder sent with exec bit 0, the
    // server column gets 0 and execBit ends as 1.
    record.serverExecBit = response.hasMember("exec_bit") ? record.execBit : 0;
    // A folder is placed searchable whatever the server calls it, and an
    // upload counts every folder executable: recording the server's 0 here
    // would send the folder's own local event up as an exec-bit change.
    if (record.fileType)
        record.execBit = 1;
    record.serverPrivilege = PrivilegeReader::Read(response);
    // An empty path means no new signature, and the old one stays on record.
    if (!sign_file.empty())
        record.signaturePath = sign_file;
    return record;
}

} // namespace DownloadRecord
