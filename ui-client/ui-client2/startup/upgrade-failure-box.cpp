/*
 * Asks the user in a modal warning box with two buttons whether to go on or to exit after a failed
 * upgrade, and maps the button clicked to the returned choice.
 */
#include "ui-client/ui-client2/startup/upgrade-failure-box.h"

#include <QMessageBox>

#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

UpgradeFailureChoice AskAfterFailedUpgrade()
{
    DPIinfo& dpi = DPIinfo::getInstance();
    QMessageBox box(QMessageBox::Warning, StrTable::LoadStr(StrTable::app_name),
                    StrTable::LoadStr(StrTable::upgrade_failed), QMessageBox::NoButton, nullptr);
    box.setStyleSheet(dpi.getScaledStyleSheet("QMessageBox { background-color: white; }"));
    // The kit's buttons are flat and take no focus.
    auto* go_on = new QuilButton(StrTable::LoadStr(StrTable::btn_continue), QuilButton::BLUE_BUTTON);
    auto* quit = new QuilButton(StrTable::LoadStr(StrTable::tray_exit), QuilButton::GRAY_BUTTON);
    // The box takes ownership of the buttons added to it and deletes them with itself.
    box.addButton(go_on, QMessageBox::ActionRole);
    box.addButton(quit, QMessageBox::ActionRole);
    box.exec();
    if (box.clickedButton() == go_on)
        return UpgradeFailureChoice::Continue;
    if (box.clickedButton() == quit)
        return UpgradeFailureChoice::Exit;
    // The box ended without a click on either button.
    return UpgradeFailureChoice::Closed;
}
