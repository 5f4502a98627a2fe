#pragma once

#include "ui-client/ui-client2/wizard/wizard-host.h"

namespace dvtest {

// The client manager's part the wizard asks for, as records: whether the
// set-up is done (true unless set: closing a wizard leaves the program
// running) and the service started by the wizard.
class RecordingWizardHost : public WizardHost {
public:
    bool isWizardDone() const override { return done; }
    void setWizardDone(bool value) override { done = value; }
    void startService(bool by_wizard) override
    {
        ++service_starts;
        started_by_wizard = by_wizard;
    }
    void hideTrayIcon() override { tray_hidden = true; }

    bool done = true;
    int service_starts = 0;
    bool started_by_wizard = false;
    bool tray_hidden = false;
};

} // namespace dvtest
