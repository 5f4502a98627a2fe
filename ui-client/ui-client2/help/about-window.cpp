/*
 * Fills a message box once, in its constructor, with a version line, an icon, a notice and an OK
 * button. Texts come from the string table, while pixmaps and style sheets are scaled through
 * DPIinfo.
 */
#include "ui-client/ui-client2/help/about-window.h"

#include <QAbstractButton>
#include <QIcon>

#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// The version the client reports to the server as its own.
constexpr int kMajor = 3;
constexpr int kMinor = 2;
constexpr int kBuild = 3501;

} // namespace

AboutWindow::AboutWindow() : QMessageBox(nullptr)
{
    const DPIinfo& dpi = DPIinfo::getInstance();
    // Each arg call fills the lowest-numbered placeholder left, so the order of the calls matters:
    // after the translated word for version the line reads 3.2-3501.
    setText(QStringLiteral("<font size = 4 ><b>Quillmar Driftvale %1 %2.%3-%4 </b></font>")
                .arg(StrTable::LoadStr(StrTable::version))
                .arg(kMajor)
                .arg(kMinor)
                .arg(kBuild));
    const QPixmap icon = dpi.getScaledPixmap(DPIinfo::APP_IMG);
    setWindowIcon(QIcon(icon));
    setIconPixmap(icon);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(StrTable::LoadStr(StrTable::tray_about) + " Quillmar Driftvale");
    setFont(QFont("Arial"));
    setInformativeText("<font size = 3 >" + StrTable::LoadStr(StrTable::msg_about) + "</font>");
    setStyleSheet(dpi.getScaledStyleSheet(" background-color: white; "));
    setStandardButtons(QMessageBox::Ok);
    // The button exists only once setStandardButtons has created it, so it can't be fetched and
    // styled earlier.
    QAbstractButton* ok = button(QMessageBox::Ok);
    ok->setStyleSheet(dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(DPIinfo::APPLY_BUTTON, 0.0)));
    ok->setFocusPolicy(Qt::NoFocus);
    setWindowModality(Qt::NonModal);
}
