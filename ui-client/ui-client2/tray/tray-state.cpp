/*
 * Carries the updater's reports to the tray icon, its tool tip, its popup and its balloons. A
 * state slot works in two locked steps: setTray sets the mode, icon and tip and may send a
 * balloon, then SysTray's own state call updates the popup. The mutex is not recursive, so a
 * method that locks must not be called with the lock held. The remaining slots pass on recent
 * files and progress, or report how sharing a link ended.
 */
#include "ui-client/ui-client2/tray/tray-state.h"

#include <list>

#include "ui-client/ui-client2/downloads/clipboard-manager.h"
#include "ui-client/ui-client2/model/system-info-manager.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

constexpr int kBalloonMs = 5000;

// The version the tooltip shows after the application's name.
QString VersionText()
{
    // Gives " 3.2-3501"; the leading space separates it from the name it is appended to.
    return QStringLiteral(" %1.%2-%3").arg(3).arg(2).arg(3501);
}

} // namespace

// An empty reader falls back to the system settings. It is called anew at each use, so a changed
// option takes effect with the next state or message.
TrayState::TrayState(SysTray& tray, OptionReader options)
    : m_tray(tray), m_options(options ? std::move(options) : OptionReader(&SystemSettings::getGeneralOption))
{
}

void TrayState::setTray(int tray_mode, int icon, QString statement, QString title, bool showMsg)
{
    // Held for the mode, icon, tip and balloon together and released on return, which the state
    // slots rely on when they lock again.
    std::lock_guard<std::mutex> lock(m_mutex);
    // The title is used by the balloon alone; the tool tip starts with the application's name
    // whatever is passed.
    if (title.isEmpty()) {
        title = StrTable::LoadStr(StrTable::app_name);
    }
    m_tray.setTrayMode(static_cast<SysTray::TrayMode>(tray_mode));
    m_tray.setTrayIcon(icon, m_options().use_bw_icon);
    // The tip has two lines: the name with the version, then the statement.
    m_tray.setToolTip(StrTable::LoadStr(StrTable::app_name) + VersionText() + QLatin1Char('\n') + statement);
    if (showMsg) {
        showMessage(title, statement, BalloonIcon::Information, kBalloonMs);
    }
}

void TrayState::showTrayMessage(QString title, QString message, int millisecondsTimeoutHint)
{
    // Read before locking, so a message that is switched off returns without waiting for the
    // mutex.
    if (!m_options().enable_desktop_notification) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tray.showMessage(title, message, BalloonIcon::Information, millisecondsTimeoutHint);
}

// Takes no lock, because setTray and showTrayMessage call it or the tray with the mutex held, and
// a second lock here would deadlock setTray. It does not read enable_desktop_notification either:
// in setTray, showMsg alone decides.
void TrayState::showMessage(const QString& title, const QString& msg, BalloonIcon icon, int msecs)
{
    m_tray.showMessage(title, msg, icon, msecs);
}

void TrayState::addTrayRecentFile(QString short_path, QString full_path, DriftvaleClient::FileAction action,
                                  QDateTime update_time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tray.addTrayRecentFile(short_path, full_path, action, update_time);
}

void TrayState::clearTrayRecentFile()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tray.clearTrayRecentFile();
}

void TrayState::clearTrayProcessFile()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tray.clearTrayProcessFile();
}

// Fills the popup's recent list from the history, with at most kRecentFiles entries.
void TrayState::initRecentFiles(HistoryDB& history)
{
    HistoryDB::Filter filter;
    filter.is_distinct = true;
    filter.only_file = true;
    filter.start = 0;
    filter.limit = SystemInfoManager::kRecentFiles;
    std::list<HistoryDB::Entry> entries;
    // A failed read and an empty history end alike: the popup's list stays as it is.
    if (history.dumpEntries(filter, entries) != 0 || entries.empty()) {
        return;
    }
    // Newest first from the history; the newest is added last.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        // A rename has the path to show in opt, other actions have it in path. The reference
        // points into entries, which outlives the loop.
        const ustring& full = DriftvaleClient::isRenameAction(it->action) ? it->opt : it->path;
        // addTrayRecentFile locks for each entry, so the loop must not hold the mutex itself.
        // update_time counts seconds since the epoch.
        addTrayRecentFile(QString::fromUtf8(it->name.c_str()), QString::fromUtf8(full.c_str()), it->action,
                          QDateTime::fromSecsSinceEpoch(it->update_time));
    }
}

void TrayState::slotSetTray_StartFromTrayUpdater(int tray_mode, int tray_icon, QString statement,
                                                 QString title, bool show_msg)
{
    setTray(tray_mode, tray_icon, statement, title, show_msg);
}

void TrayState::slotSetTrayUpToDate_StartFromTrayUpdater(QString statement, QString title, bool show_msg)
{
    setTray(SysTray::TrayModeNormal, SysTray::ICON_UPTODATE, statement, title, show_msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Draws the same icon once more, but is needed for the popup, which setTray does not touch.
    m_tray.setTrayUpToDate();
}

void TrayState::slotSetTraySyncing_StartFromTrayUpdater(QString statement, QString title, int events,
                                                        bool show_msg)
{
    setTray(SysTray::TrayModeNormal, SysTray::ICON_SYNCING, statement, title, show_msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The number of events reaches only the popup; the tip and the balloon show the statement.
    m_tray.setTraySyncing(events);
}

void TrayState::slotSetTrayLockedFile_StartFromTrayUpdater(QString statement, QString title, bool show_msg)
{
    setTray(SysTray::TrayModeNormal, SysTray::ICON_SYNCING, statement, title, show_msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The statement serves three times: in the tip, in the balloon if one is wanted, and in the
    // popup.
    m_tray.setTrayLockedFile(statement);
}

void TrayState::slotSetTrayPause_StartFromTrayUpdater(QString statement, QString title, bool show_msg)
{
    // TrayModePause still lets the popup open, as the normal mode does.
    setTray(SysTray::TrayModePause, SysTray::ICON_PAUSE, statement, title, show_msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tray.setTrayPause();
}

void TrayState::slotSetTrayWarnig_StartFromTrayUpdater(QString statement, QString title, bool show_msg)
{
    setTray(SysTray::TrayModeNormal, SysTray::ICON_ABNORMAL, statement, title, show_msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tray.setTrayWarning(statement);
}

void TrayState::slotSetTrayConnecting_StartFromTrayUpdater(QString statement, QString title, bool show_msg)
{
    // ICON_DISCONN does not last: setTrayConnecting below draws ICON_WIZARD, so iconType() ends as
    // 6 and not 1.
    setTray(SysTray::TrayModeNormal, SysTray::ICON_DISCONN, statement, title, show_msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tray.setTrayConnecting();
}

void TrayState::slotSetTrayError_StartFromTrayUpdater(QString statement, QString title,
                                                      bool show_edit_connection, bool show_msg)
{
    // The mode is the normal one even for an error; what marks the error is the icon and the
    // popup's text.
    setTray(SysTray::TrayModeNormal, SysTray::ICON_ABNORMAL, statement, title, show_msg);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tray.setTrayError(statement, show_edit_connection);
}

void TrayState::slotShowTrayMessage_StartFromTrayUpdater(QString title, QString message,
                                                         int millisecondsTimeoutHint)
{
    showTrayMessage(title, message, millisecondsTimeoutHint);
}

void TrayState::slotAddTrayRecentFile_StartFromTrayUpdater(ustring short_path, QString full_path,
                                                           DriftvaleClient::FileAction action,
                                                           QDateTime update_time)
{
    // The short path arrives as UTF-8 and is converted here, while the full path is already a
    // QString.
    addTrayRecentFile(QString::fromUtf8(short_path.c_str()), full_path, action, update_time);
}

void TrayState::slotUpdateFileProgress_StartFromTrayUpdater(QList<TrayMenu::process_file_t> list)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tray.updateTrayProcessFile(list);
}

// Puts the name into the title's placeholder; the text must come complete from the caller.
void TrayState::showShareBalloon(const QString& name, const QString& text, BalloonIcon icon)
{
    showMessage(StrTable::LoadStr(StrTable::title_bubble_sharing).arg(name), text, icon, kBalloonMs);
}

void TrayState::slotShareLink_FinishFromDownloadManager(QString path, QString share_link)
{
    // Copied first, so that the link is ready to paste when the balloon shows.
    ClipboardManager::SetText(share_link);
    showShareBalloon(path, StrTable::LoadStr(StrTable::msg_share_bubble_suffix).arg(path),
                     BalloonIcon::Information);
}

// A failed share leaves the clipboard as it was and shows a warning; the three failure slots
// differ only in the text that gives the reason.
void TrayState::slotShareLinkFail_StartFromDownloadManager(QString base_name)
{
    showShareBalloon(base_name, StrTable::LoadStr(StrTable::desc_cannot_share_link), BalloonIcon::Warning);
}

void TrayState::slotShareLinkNoHost_StartFromDownloadManager(QString base_name)
{
    showShareBalloon(base_name, StrTable::LoadStr(StrTable::err_hopwire_file_sharing), BalloonIcon::Warning);
}

void TrayState::slotShareLinkNotSupport_StartFromDownloadManager(QString base_name)
{
    showShareBalloon(base_name, StrTable::LoadStr(StrTable::err_bhos_share_link), BalloonIcon::Warning);
}
