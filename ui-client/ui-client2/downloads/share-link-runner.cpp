/*
 * Requests a share link for one file and turns the reply into one of four signals. makeRequest
 * names the file by view and relative path, runProtocol does the exchange, and handleJobDone lets
 * BuildShareLink judge the reply before it emits. An error inside the reply is therefore not a
 * failure of runProtocol; only a negative transport code skips the reading of the reply.
 */
#include "ui-client/ui-client2/downloads/internal/share-link-runner.h"

#include <QFileInfo>

#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "ui-client/ui-client2/downloads/downloads-internal.h"
#include "ui-client/ui-client2/downloads/share-link.h"

namespace {

using Integer = PObject::integer_type;

} // namespace

ShareLinkRunner::ShareLinkRunner(const PathInfo& path_info) : ProtocolRunner(path_info) {}

int ShareLinkRunner::makeRequest()
{
    PObject& req = request();
    InitRequest(req, "get_link");
    req["view_id"] = static_cast<Integer>(getPathInfo().view_id);
    req["path"] = getPathInfo().relative_path;
    LOG_DEBUG(kLog, "get_link of view %llu path %s\n", static_cast<unsigned long long>(getPathInfo().view_id),
              getPathInfo().relative_path.c_str());
    // Added after the log line: the session token never reaches the log.
    req["session"] = getPathInfo().connection_entry.connection_info.session;
    LOG_DEBUG(kLog, "makeRequest done\n");
    return 0;
}

int ShareLinkRunner::runProtocol(PObject& response)
{
    const int rc = ProtoShareLink(channel(), stream(), request(), response);
    if (rc < 0) {
        LOG_ERROR(kLog, "ProtoShareLink: Error code %d\n", rc);
        return rc;
    }
    const PObject& reply = response;
    // An error reply is only logged and 0 is still returned. BuildShareLink needs to see the error
    // code to tell NotSupport from Fail, and a negative code here would make both a Fail.
    if (reply.isMap() && !reply["error"].isNull()) {
        LOG_ERROR(kLog, "response with error reason [%s] \n",
                  reply["error"].isMap() && reply["error"]["reason"].isString()
                      ? reply["error"]["reason"].asString().c_str()
                      : "");
    }
    return 0;
}

void ShareLinkRunner::handleJobDone(int rc, const PObject& response)
{
    // The signals name the file by its last path component: "docs/a/report.txt" gives
    // "report.txt".
    const QString base_name = QFileInfo(QString::fromUtf8(getPathInfo().relative_path.c_str())).fileName();
    QString link;
    const ShareLinkOutcome outcome =
        rc < 0
            ? ShareLinkOutcome::Fail
            : BuildShareLink(
                  response,
                  QString::fromUtf8(getPathInfo().connection_entry.connection_info.server_ip.c_str()), link);
    // One signal goes out per finished job, before the base class handles its end. Only Done
    // carries a link, as BuildShareLink leaves it unset otherwise.
    switch (outcome) {
    case ShareLinkOutcome::Done:
        emit sigShowLink_StartToDownloadManager(base_name, link);
        break;
    case ShareLinkOutcome::NoHost:
        emit sigShareLinkNoHost_StartToDownloadManager(base_name);
        break;
    case ShareLinkOutcome::NotSupport:
        emit sigShareLinkNotSupport(base_name);
        break;
    case ShareLinkOutcome::Fail:
        emit sigShareLinkFail_StartToDownloadManager(base_name);
        break;
    }
    ProtocolRunner::handleJobDone(rc, response);
}
