#pragma once

#include "ui-client/launcher/service.h"

// The Linux steps of the package service: the decision by build number,
// stopping this user's running desktop client of the private copy, and the
// private copy's start script.
class LinuxService : public Service {
public:
    LinuxService();

    static LinuxService* GetInstace();

    // Stops the desktop client "ui.pid" names when, and only when, it is a
    // process of this user running the private copy's bin/driftvale-ui:
    // SIGTERM, then up to five one-second polls, then SIGKILL. Any other
    // pid is stale and gets no signal.
    void StopService() override;
    int HandlePackageUpgrade() override;
    // Runs "package/start-stop start" of the private copy and waits for it.
    void PostUpgrade() override;
    void PreUpgrade() override;
    // When the private copy's build is below the package's, or its client
    // program is missing.
    bool IsNeedUpgrade() override;

    // The decision itself, from the two build texts.
    static bool NeedsUpgrade(const ustring& source_build, const ustring& target_build, bool client_exists);

private:
    bool PerUserBinPathExist() const;
    int LaunchPerUserBin();
};
