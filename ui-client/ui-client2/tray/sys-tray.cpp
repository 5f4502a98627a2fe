/*
 * Turns a sync state into two matching updates, the icon in the notification area and the content
 * of the popup. The state operations go through showState, which reads the black-and-white option
 * and draws the icon, and then pass the state to TrayMenu. setTrayMode separately decides whether
 * the popup may open. User actions travel the other way: signals of the two menus are relayed as
 * this object's own, and a click on the icon becomes sigLaunchPreference once the wizard is done.
 */
#include "ui-client/ui-client2/tray/sys-tray.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QIcon>
#include <QMenu>

#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/popup/tray-menu-container.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// Whether Qt shows the icon as a StatusNotifierItem: a watcher with a host
// is on the session bus.
bool StatusNotifierHost()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")).value())
        return false;
    // A watcher can run with no panel to draw the items, so its host property is read as well. A
    // failed read gives an invalid QVariant, which toBool turns into false.
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                           QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

} // namespace

// An empty function is replaced by a default here, so both can be called later without a check.
// The host is looked up once, so one that appears afterwards does not change which click opens the
// control centre.
SysTray::SysTray(WizardDone wizard_done, BlackWhite black_white)
    : m_wizard_done(wizard_done ? std::move(wizard_done) : WizardDone([] { return true; })),
      m_black_white(black_white ? std::move(black_white)
                                : BlackWhite([] { return SystemSettings::getGeneralOption().use_bw_icon; })),
      m_main_menu(new TrayMenu), m_sys_menu(std::make_unique<QMenu>()),
      m_single_click_host(StatusNotifierHost())
{
    m_tray_menu_container = std::make_unique<TrayMenuContainer>(m_main_menu);
    // What the screen reader names the popup by.
    m_tray_menu_container->setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    auto* about = new QAction(StrTable::LoadStr(StrTable::tray_about), this);
    auto* quit = new QAction(StrTable::LoadStr(StrTable::tray_exit), this);
    auto* status = new QAction(StrTable::LoadStr(StrTable::open_sync_status), this);
    m_sys_menu->addAction(status);
    connect(status, &QAction::triggered, this, &SysTray::showStyledMenu);
    connect(m_main_menu, &TrayMenu::sigPause, this, &SysTray::sigPause_StartToClientManager);
    connect(m_main_menu, &TrayMenu::sigResume, this, &SysTray::sigResume_StartToClientManager);
    m_sys_menu->addAction(about);
    connect(about, &QAction::triggered, this, &SysTray::sigShowAbout_startToClientManager);
    m_sys_menu->addAction(quit);
    connect(quit, &QAction::triggered, this, &SysTray::sigQuit);
    // QSystemTrayIcon does not take ownership of the menu; m_sys_menu keeps it.
    setContextMenu(m_sys_menu.get());
    // The neutral colour icon until the first state, whatever the style.
    m_icon_file = IconFile(ICON_WIZARD, false);
    setIcon(QIcon(DPIinfo::imagesFolder() + m_icon_file));
    QSystemTrayIcon::setToolTip(StrTable::LoadStr(StrTable::app_name));
    connect(this, &QSystemTrayIcon::activated, this, &SysTray::iconActivated);
    connect(m_main_menu, &TrayMenu::sigEditConnection_startToClientManager, this,
            &SysTray::sigEditConnection_startToClientManager);
    connect(m_main_menu, &TrayMenu::sigShowPreference_startToClientManager, this,
            &SysTray::sigLaunchPreference);
    connect(m_main_menu, &TrayMenu::sigShowAbout_startToClientManager, this,
            &SysTray::sigShowAbout_startToClientManager);
    connect(m_main_menu, &TrayMenu::sigShowHelp_startToClientManager, this,
            &SysTray::sigShowHelp_startToClientManager);
    // Shown last, when the icon, the menu and the connections are in place for the first click.
    show();
}

SysTray::~SysTray()
{
    // Members are destroyed before the base class, so without this the base would still point to
    // the menu m_sys_menu has deleted.
    setContextMenu(nullptr);
}

QString SysTray::IconFile(int type, bool black_and_white)
{
    // The row is the icon type and the column the style, so the rows must keep the order of
    // TrayIconType. Type 3 with black_and_white true gives kFiles[3][1], "uptodate_bw.png".
    static const char* const kFiles[][2] = {
        {"pause.png", "pause_bw.png"},
        {"tray_ico_connection_error2.png", "tray_ico_connection_error2_bw.png"},
        {"syncing.png", "syncing_bw.png"},
        {"uptodate.png", "uptodate_bw.png"},
        {"abnormal.png", "abnormal_bw.png"},
        {"new_share.png", "new_share_bw.png"},
        {"tray_ico_normal_2.png", "tray_ico_normal_2_bw.png"},
        // The disabled icon's black-and-white file has a name of its own.
        {"tray_ico_disable.png", "icon_sys_disable.png"},
    };
    if (type < ICON_PAUSE || type > ICON_DISABLE)
        return QString();
    return QString::fromLatin1(kFiles[type][black_and_white ? 1 : 0]);
}

// The wizard, updater and disabled modes forbid the popup. Only the flag changes here:
// showStyledMenu reads it at the next click, and a popup already open stays open.
void SysTray::setTrayMode(TrayMode mode)
{
    m_should_show_style_tray = mode == TrayModeNormal || mode == TrayModePause || mode == TrayModeErr;
}

void SysTray::setTrayIcon(int type, bool black_and_white)
{
    // Kept before the file is looked up, so redrawIcon works from the last type asked for. After
    // type 9 the old picture and m_icon_file stay, iconType() gives 9, and a redraw changes
    // nothing until a valid type comes.
    m_icon_type = type;
    const QString file = IconFile(type, black_and_white);
    if (file.isEmpty())
        return;
    m_icon_file = file;
    setIcon(QIcon(DPIinfo::imagesFolder() + file));
}

void SysTray::setToolTip(const QString& tip)
{
    QSystemTrayIcon::setToolTip(tip);
}

void SysTray::showMessage(const QString& title, const QString& msg, BalloonIcon icon, int msecs)
{
    // The result is dropped, so a balloon that cannot go out leaves only its log line.
    SendDesktopNotification(title, msg, icon, msecs);
}

void SysTray::showState(TrayIconType type)
{
    setTrayIcon(type, m_black_white());
}

void SysTray::setTrayUpToDate()
{
    showState(ICON_UPTODATE);
    m_main_menu->setUpToDate();
}

void SysTray::setTraySyncing(int events)
{
    showState(ICON_SYNCING);
    m_main_menu->setSyncing(events);
}

void SysTray::setTrayLockedFile(const QString& statement)
{
    // A locked file counts as syncing and shares its icon; the popup gets a sentence in place of
    // the number of events.
    showState(ICON_SYNCING);
    m_main_menu->setSyncing(statement);
}

void SysTray::setTrayPause()
{
    showState(ICON_PAUSE);
    m_main_menu->setPause();
}

void SysTray::setTrayWarning(const QString& statement)
{
    showState(ICON_ABNORMAL);
    m_main_menu->setWarning(statement);
}

void SysTray::setTrayConnecting()
{
    // The neutral icon, not the disconnected one.
    showState(ICON_WIZARD);
    m_main_menu->setConnecting();
}

void SysTray::setTrayError(const QString& statement, bool show_edit_connection)
{
    // Same icon as a warning. Only the popup tells the two apart, and show_edit_connection is
    // passed on to it alone.
    showState(ICON_ABNORMAL);
    m_main_menu->setError(statement, show_edit_connection);
}

void SysTray::addTrayRecentFile(QString short_path, QString full_path, DriftvaleClient::FileAction action,
                                QDateTime update_time)
{
    m_main_menu->addRecentlyChangeFile(short_path, full_path, action, update_time);
}

void SysTray::updateTrayProcessFile(QList<TrayMenu::process_file_t> list)
{
    m_main_menu->updateTrayProcessFile(list);
}

void SysTray::clearTrayRecentFile()
{
    m_main_menu->clearRecentlyChange();
}

void SysTray::clearTrayProcessFile()
{
    m_main_menu->clearProgressList();
}

// Draws the kept type again, so a change of style shows without waiting for the next state. The
// style is not stored: the next state asks m_black_white again.
void SysTray::redrawIcon(bool use_bw_style)
{
    setTrayIcon(m_icon_type, use_bw_style);
}

// Disables the entries and not the context menu, which can therefore still open with grey entries.
// Calls do not nest: one unblock undoes any number of blocks.
void SysTray::setMenusEnabled(bool enabled)
{
    for (QAction* action : m_sys_menu->actions())
        action->setEnabled(enabled);
    m_main_menu->setEnabled(enabled);
}

void SysTray::blockSystemTrayMenu()
{
    setMenusEnabled(false);
}

void SysTray::unblockSystemTrayMenu()
{
    setMenusEnabled(true);
}

void SysTray::refreshSyncFolderMenu()
{
    m_main_menu->refreshSyncFolderMenu();
    m_main_menu->refreshServerName();
}

void SysTray::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is a single click. Where double clicks are delivered it is ignored, and on a
    // StatusNotifierItem host it opens. The wizard is asked only about a click that would open
    // something.
    const bool opens = reason == DoubleClick || (reason == Trigger && m_single_click_host);
    if (opens && m_wizard_done())
        emit sigLaunchPreference();
}

void SysTray::showStyledMenu()
{
    if (!m_should_show_style_tray)
        return;
    // Showing the frame need not bring it to the front: raise puts it above other windows and
    // activateWindow asks for the keyboard focus.
    m_tray_menu_container->show(QCursor::pos());
    m_tray_menu_container->raise();
    m_tray_menu_container->activateWindow();
}
