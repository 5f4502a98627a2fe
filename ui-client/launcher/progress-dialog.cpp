/*
 * Sets up the upgrade window entirely in its constructor; later changes to the bar and the label
 * come from outside through the inherited setters.
 */
#include "ui-client/launcher/progress-dialog.h"

#include <QFont>
#include <QIcon>

#include "ui-client/launcher/service.h"
#include "ui-client/ui-client2/texts/str-table.h"

ProcessingProgressDialog::ProcessingProgressDialog() : QProgressDialog(nullptr)
{
    setCancelButton(nullptr);
    // Reaching 100 would otherwise reset and hide the dialog, taking the finishing label text with
    // it.
    setAutoReset(false);
    setFont(QFont("Arial"));
    setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    setWindowIcon(QIcon(QString::fromUtf8(
        (Service::GetRootDriftvaleInstallPath() + "/images/ico_72_driftvale.png").c_str())));
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    setRange(0, 100);
    setValue(0);
    setLabelText(StrTable::LoadStr(StrTable::desc_dfvl_env_preparing));
    setFixedWidth(400);
    setModal(true);
    setWindowModality(Qt::WindowModal);
    setStyleSheet(" QProgressDialog { background-color: WhiteSmoke; \n  vertical-align: middle } ");
}
