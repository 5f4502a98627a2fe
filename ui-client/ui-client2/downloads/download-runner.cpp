/*
 * Fetches one stored version of a file from the server and puts it at the location given to the
 * constructor. makeRequest fills the request, runProtocol exchanges it and rejects a reply with an
 * error or without file data, and handleJobDone places the file only when the job's code is 0. The
 * reply carries the path of the received file, so ReceivedFile links the last two steps.
 */
#include "ui-client/ui-client2/downloads/internal/download-runner.h"

#include "include/error-code.h"
#include "lib/fs/fs.h"
#include "lib/fsbase/atomic-file.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "ui-client/ui-client2/downloads/downloads-internal.h"

namespace {

using Integer = PObject::integer_type;

// The file the stream received, when the reply carries one.
ustring ReceivedFile(const PObject& response)
{
    // Each level is checked to be a map before it is indexed, so a reply of another shape gives an
    // empty path.
    if (!response.isMap()) {
        return ustring();
    }
    const PObject& file = response["file"];
    if (!file.isMap()) {
        return ustring();
    }
    const PObject& data = file["data"];
    return data.isBinary() ? data.asBinary().path : ustring();
}

} // namespace

DownloadRunner::DownloadRunner(const VersionData& version, const PathInfo& path_info, const QString& location)
    : ProtocolRunner(path_info), m_version_data(version), m_location(location)
{
}

int DownloadRunner::makeRequest()
{
    PObject& req = request();
    InitRequest(req, "download");
    req["session"] = getPathInfo().connection_entry.connection_info.session;
    req["view_id"] = static_cast<Integer>(getPathInfo().view_id);
    req["path"] = getPathInfo().relative_path;
    req["sync_id"] = static_cast<Integer>(0);
    // The wanted version is named by target_sync_id alone; sync_id stays 0.
    req["target_sync_id"] = static_cast<Integer>(m_version_data.sync_id);
    req["file"]["offset"] = static_cast<Integer>(0);
    req["mtime"]["offset"] = static_cast<Integer>(0);
    req["allow_patch"] = static_cast<Integer>(1);
    LOG_DEBUG(kLog, "makeRequest done\n");
    return 0;
}

int DownloadRunner::runProtocol(PObject& response)
{
    const int rc = ProtoDownload(channel(), stream(), request(), response);
    if (rc < 0) {
        LOG_ERROR(kLog, "ProtoDownload: Error code %d\n", rc);
        return rc;
    }
    const PObject& reply = response;
    const PObject& error = reply.isMap() ? reply["error"] : PObject::empty_object;
    if (!error.isNull()) {
        const PObject& code = error.isMap() ? error["code"] : PObject::empty_object;
        const PObject& reason = error.isMap() ? error["reason"] : PObject::empty_object;
        // A code that does not fit 32 bits becomes 0xFFFFFFFF instead of being cut: 0x100000001
        // would otherwise turn into 1, a different error.
        const unsigned number = code.isInteger() && code.asUInt64() <= 0xFFFFFFFFu
                                    ? static_cast<unsigned>(code.asUInt64())
                                    : 0xFFFFFFFFu;
        LOG_ERROR(kLog, "response with error (%u) reason [%s] \n", number,
                  reason.isString() ? reason.asString().c_str() : "");
        // The reply carries no file: the job fails here, before anything is placed.
        const int mapped = ProtoResp2ErrorCode(number);
        // A mapping that is not negative is replaced by ERR_SERVER, so that an error reply is not
        // taken for a success.
        return mapped < 0 ? mapped : ERR_SERVER;
    }
    // Without this check a job with code 0 would go on to sync and rename an empty path.
    if (ReceivedFile(response).empty()) {
        LOG_ERROR(kLog, "response without the file's data\n");
        return ERR_SERVER;
    }
    return 0;
}

void DownloadRunner::handleJobDone(int rc, const PObject& response)
{
    // Read whatever rc is, because a failed job may also have left a received file to remove.
    const ustring received = ReceivedFile(response);
    if (rc == 0) {
        const ustring target(m_location.toStdString());
        // The received file takes the chosen name whole, its bytes on disk
        // first; the copy across file systems writes a temporary beside the
        // target and renames it, so a failure leaves the name as it was.
        if (SyncFile(received) != 0 || FSRename(received, target, true) != 0) {
            LOG_INFO(kLog, "FSRename from %s to %s fail.\n", received.c_str(), target.c_str());
            // Either a failed sync or a failed rename leads here. The copy then decides the
            // outcome: rc stays 0 when it succeeds.
            const int copy_rc = FSCopy(received, target, false);
            if (copy_rc < 0) {
                LOG_ERROR(kLog, "FSCopy from %s to %s fail.\n", received.c_str(), target.c_str());
                rc = copy_rc;
            }
        }
    }
    if (!received.empty()) {
        // After a copy or a failed job the received file is still on disk; after a rename its old
        // name is already gone.
        FSRemove(received, false);
    }
    // Called last, so that the code passed on includes a failure to place the file.
    ProtocolRunner::handleJobDone(rc, response);
}
