/*
 * Logs a message, shows it modally and returns once it is closed. Both entry points pass through
 * ShowMsg, which uses a masked sheet when there is a parent and a titled QMessageBox when there is
 * none. Nothing is returned, so a caller cannot tell how the message ended.
 */
#include "ui-client/ui-client2/component/quil-msg-box.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const char kLog[] = "default_component";

void ShowMsg(QuilMessageSheet::MessageType type, QMessageBox::Icon icon, const QString& title,
             const QString& msg, QWidget* parent)
{
    if (type == QuilMessageSheet::Warning)
        LOG_WARNING(kLog, "warning box: %s", msg.toUtf8().constData());
    else
        LOG_INFO(kLog, "information box: %s", msg.toUtf8().constData());
    if (parent) {
        // The window may go while the sheet's loop runs, and the sheet with it.
        QPointer<QuilMessageSheet> sheet = new QuilMessageSheet(type, msg, parent);
        // parent may be any widget inside the window; window() gives the top-level one, so the
        // mask is made for that.
        QuilMask::createMask(sheet, parent->window());
        sheet->exec();
        // If the sheet went during exec(), the QPointer is null here and deleting null does
        // nothing.
        delete sheet.data();
        return;
    }
    // NoButton keeps the standard buttons out, leaving the one added below.
    QMessageBox box(icon, title, msg, QMessageBox::NoButton, nullptr);
    box.setTextFormat(Qt::RichText);
    box.setStyleSheet(style::ScaledSheet(QStringLiteral("QMessageBox { background-color: white; }")));
    QPushButton* ok = box.addButton(StrTable::LoadStr(StrTable::btn_ok), QMessageBox::AcceptRole);
    ok->setStyleSheet(style::ScaledSheet(DPIinfo::APPLY_BUTTON));
    ok->setFocusPolicy(Qt::NoFocus);
    box.exec();
}

} // namespace

void showInfoMsg(const QString& title, const QString& msg, QWidget* parent)
{
    ShowMsg(QuilMessageSheet::Informing, QMessageBox::Information, title, msg, parent);
}

void showWarningMsg(const QString& title, const QString& msg, QWidget* parent)
{
    ShowMsg(QuilMessageSheet::Warning, QMessageBox::Warning, title, msg, parent);
}
