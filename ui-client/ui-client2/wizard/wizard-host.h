#pragma once

// What the wizard asks of the object that made it, so that the wizard needs
// nothing of the start-up's own target.
class WizardHost {
public:
    virtual bool isWizardDone() const = 0;
    virtual void setWizardDone(bool done) = 0;
    // The service after the first-run set-up (by_wizard true).
    virtual void startService(bool by_wizard) = 0;
    // The tray leaves the panel as the program ends from the wizard.
    virtual void hideTrayIcon() = 0;

protected:
    ~WizardHost() = default;
};
