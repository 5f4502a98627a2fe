#pragma once

#include <QString>

#include "ui-client/ui-client2/server-calls/protocol-runner.h"

// Asks the server for a share link to one file and reports the outcome by
// the file's base name.
class ShareLinkRunner : public ProtocolRunner {
    Q_OBJECT

public:
    explicit ShareLinkRunner(const PathInfo& path_info);

signals:
    void sigShowLink_StartToDownloadManager(QString base_name, QString link);
    void sigShareLinkFail_StartToDownloadManager(QString base_name);
    void sigShareLinkNoHost_StartToDownloadManager(QString base_name);
    void sigShareLinkNotSupport(QString base_name);

protected:
    int makeRequest() override;
    int runProtocol(PObject& response) override;
    void handleJobDone(int rc, const PObject& response) override;
};
