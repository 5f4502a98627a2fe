/*
 * Builds the client's folder paths as plain text under GetInstallRoot, so SetInstallRoot moves all
 * of them together.
 */
#include "ui-client/ui-client2/server-calls/client-paths.h"

#include "ui-client/ui-client2/server-calls/proto-ui.h"

std::string DataPath()
{
    return GetInstallRoot() + "/data";
}

std::string AppPath()
{
    return GetInstallRoot() + "/Driftvale.app";
}

std::string SessionFolderPath(uint64_t session_id)
{
    return DataPath() + "/session/" + std::to_string(session_id);
}
