#pragma once

#include <QString>

#include "ui-client/ui-client2/server-calls/protocol-runner.h"
#include "ui-client/ui-client2/server-calls/version-data.h"

// Downloads one stored version of a file to a chosen place. A reply with an
// error, or without the file, fails the job and leaves the chosen place as
// it was; the file reaches it whole, by a rename or by a copy that replaces
// it only once complete.
class DownloadRunner : public ProtocolRunner {
    Q_OBJECT

public:
    DownloadRunner(const VersionData& version, const PathInfo& path_info, const QString& location);

protected:
    int makeRequest() override;
    int runProtocol(PObject& response) override;
    void handleJobDone(int rc, const PObject& response) override;

private:
    VersionData m_version_data;
    QString m_location;
};
