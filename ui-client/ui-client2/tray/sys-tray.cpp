#include "ui-client/ui-client2/tray/sys-tray.h"

#include "ui-client/ui-client2/startup/pending-parts.h"

namespace {

QString Flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

void SysTray::setTrayMode(TrayMode mode)
{
    record(QStringLiteral("setTrayMode %1").arg(mode));
}

void SysTray::setTrayIcon(int type, bool black_and_white)
{
    record(QStringLiteral("setTrayIcon %1 %2").arg(type).arg(Flag(black_and_white)));
}

void SysTray::setToolTip(const QString& tip)
{
    m_tool_tip = tip;
    record(QStringLiteral("setToolTip ") + tip);
}

void SysTray::showMessage(const QString& title, const QString& msg, BalloonIcon icon, int msecs)
{
    record(QStringLiteral("showMessage %1|%2|%3|%4").arg(title, msg).arg(static_cast<int>(icon)).arg(msecs));
    SendDesktopNotification(title, msg, icon, msecs);
}

void SysTray::setTrayUpToDate()
{
    record(QStringLiteral("setTrayUpToDate"));
}

void SysTray::setTraySyncing(int events)
{
    record(QStringLiteral("setTraySyncing %1").arg(events));
}

void SysTray::setTrayLockedFile(const QString& statement)
{
    record(QStringLiteral("setTrayLockedFile ") + statement);
}

void SysTray::setTrayPause()
{
    record(QStringLiteral("setTrayPause"));
}

void SysTray::setTrayWarning(const QString& statement)
{
    record(QStringLiteral("setTrayWarning ") + statement);
}

void SysTray::setTrayConnecting()
{
    record(QStringLiteral("setTrayConnecting"));
}

void SysTray::setTrayError(const QString& statement, bool show_edit_connection)
{
    record(QStringLiteral("setTrayError %1 %2").arg(statement, Flag(show_edit_connection)));
}

void SysTray::addTrayRecentFile(QString short_path, QString full_path, DriftvaleClient::FileAction action,
                                QDateTime update_time)
{
    m_recent.append(short_path + QLatin1Char(' ') + full_path);
    record(QStringLiteral("addTrayRecentFile %1 %2 %3 %4")
               .arg(short_path, full_path)
               .arg(static_cast<int>(action))
               .arg(update_time.toSecsSinceEpoch()));
}

void SysTray::updateTrayProcessFile(QList<TrayMenu::process_file_t> list)
{
    record(QStringLiteral("updateTrayProcessFile %1").arg(list.size()));
}

void SysTray::clearTrayRecentFile()
{
    m_recent.clear();
    record(QStringLiteral("clearTrayRecentFile"));
}

void SysTray::clearTrayProcessFile()
{
    record(QStringLiteral("clearTrayProcessFile"));
}

void SysTray::hide()
{
    RecordPendingCall(QStringLiteral("SysTray::hide"));
}

void SysTray::redrawIcon(bool)
{
    RecordPendingCall(QStringLiteral("SysTray::redrawIcon"));
}

void SysTray::blockSystemTrayMenu()
{
    RecordPendingCall(QStringLiteral("SysTray::blockSystemTrayMenu"));
}

void SysTray::unblockSystemTrayMenu()
{
    RecordPendingCall(QStringLiteral("SysTray::unblockSystemTrayMenu"));
}

void SysTray::refreshSyncFolderMenu()
{
    RecordPendingCall(QStringLiteral("SysTray::refreshSyncFolderMenu"));
}
