#pragma once

#include "lib/client-updater/client-release-updater.h"

// Release 16 to 17: connections get a column for the certificate signature
// the user accepted.
class ClientUpdaterV16 : public ClientReleaseUpdater {
public:
    explicit ClientUpdaterV16(const ustring& data_path);
    bool update() override;
};
