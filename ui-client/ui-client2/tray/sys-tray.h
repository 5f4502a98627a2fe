#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

#include "include/file-action.h"
#include "include/system-db-data.h"
#include "ui-client/ui-client2/popup/tray-menu.h"
#include "ui-client/ui-client2/tray/desktop-notifier.h"

class QAction;
class QMenu;
class TrayMenuContainer;

// The client's icon in the desktop's notification area: one of eight
// icons, in colour or black and white, the tool tip the tray state sets, a
// context menu ("System tray menu", "About", "Exit") and the styled popup
// that its first entry opens at the pointer, which the state operations
// and the two lists keep current. Everything runs on the Qt main thread.
// Balloons go out as desktop notifications, which every tray host shows.
class SysTray : public QSystemTrayIcon {
    Q_OBJECT

public:
    enum TrayMode {
        TrayModeWizard = 0,
        TrayModeNormal = 1,
        TrayModePause = 2,
        TrayModeErr = 3,
        TrayModeClientUpdater = 4,
        TrayModeDisable = 5,
    };
    enum TrayIconType {
        ICON_PAUSE = 0,
        ICON_DISCONN = 1,
        ICON_SYNCING = 2,
        ICON_UPTODATE = 3,
        ICON_ABNORMAL = 4,
        ICON_NEW_SHARE = 5,
        ICON_WIZARD = 6,
        ICON_DISABLE = 7,
    };
    // Whether the first-run wizard is done: only then a double click opens
    // the control centre.
    using WizardDone = std::function<bool()>;
    // Reads use_bw_icon afresh for each state (the settings cache unless a
    // test gives its own).
    using BlackWhite = std::function<bool()>;

    explicit SysTray(WizardDone wizard_done = {}, BlackWhite black_white = {});
    ~SysTray() override;
    SysTray(const SysTray&) = delete;
    SysTray& operator=(const SysTray&) = delete;

    void setTrayMode(TrayMode mode);
    // An icon outside 0 to 7 is kept but draws nothing new.
    void setTrayIcon(int type, bool black_and_white);
    void setToolTip(const QString& tip);
    void showMessage(const QString& title, const QString& msg, BalloonIcon icon, int msecs);
    void setTrayUpToDate();
    void setTraySyncing(int events);
    void setTrayLockedFile(const QString& statement);
    void setTrayPause();
    void setTrayWarning(const QString& statement);
    void setTrayConnecting();
    void setTrayError(const QString& statement, bool show_edit_connection);
    void addTrayRecentFile(QString short_path, QString full_path, DriftvaleClient::FileAction action,
                           QDateTime update_time);
    void updateTrayProcessFile(QList<TrayMenu::process_file_t> list);
    void clearTrayRecentFile();
    void clearTrayProcessFile();

    // Whether the context menu's "System tray menu" may open the popup.
    bool styledMenuAllowed() const { return m_should_show_style_tray; }
    int iconType() const { return m_icon_type; }
    // The image file drawn last, by name.
    QString iconFile() const { return m_icon_file; }
    // The image file of an icon type in a style; empty outside 0 to 7.
    static QString IconFile(int type, bool black_and_white);

    const TrayMenu& popup() const { return *m_main_menu; }
    const TrayMenuContainer& popupFrame() const { return *m_tray_menu_container; }

public slots:
    void redrawIcon(bool use_bw_style);
    void blockSystemTrayMenu();
    void unblockSystemTrayMenu();
    void refreshSyncFolderMenu();

signals:
    void sigPause_StartToClientManager();
    void sigResume_StartToClientManager();
    void sigQuit();
    void sigBlockUI();
    void sigLaunchPreference();
    void sigShowAbout_startToClientManager();
    void sigShowHelp_startToClientManager();
    void sigEditConnection_startToClientManager(ConnectionEntry conn_entry);

private slots:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void showStyledMenu();

private:
    void setMenusEnabled(bool enabled);
    void showState(TrayIconType type);

    WizardDone m_wizard_done;
    BlackWhite m_black_white;
    // The frame holds the popup and deletes it with itself.
    std::unique_ptr<TrayMenuContainer> m_tray_menu_container;
    TrayMenu* m_main_menu;
    std::unique_ptr<QMenu> m_sys_menu;
    bool m_should_show_style_tray = false;
    int m_icon_type = ICON_WIZARD;
    QString m_icon_file;
    // A StatusNotifierItem host sends no double click: there a single
    // click opens what the double click opens elsewhere.
    bool m_single_click_host = false;
};
