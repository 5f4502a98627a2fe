#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "include/file-action.h"
#include "ui-client/ui-client2/popup/process-file.h"
#include "ui-client/ui-client2/tray/desktop-notifier.h"

namespace TrayMenu {
using process_file_t = ProcessFile;
} // namespace TrayMenu

// Stands in for the tray icon and its popup until the windows land: it
// records each call ("<name> <arguments>") and shows balloons as desktop
// notifications. The real one replaces it with the same calls.
class SysTray : public QObject {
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

    void setTrayMode(TrayMode mode);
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
    void hide();

    QStringList calls() const { return m_calls; }
    QString toolTip() const { return m_tool_tip; }
    // The recent list as "<short path> <full path>", oldest first.
    QStringList recentFiles() const { return m_recent; }

public slots:
    // The client manager's wiring reaches these; they go to the stand-ins'
    // shared record (pending-parts.h) as "SysTray::<name>".
    void redrawIcon(bool blink);
    void blockSystemTrayMenu();
    void unblockSystemTrayMenu();
    void refreshSyncFolderMenu();

signals:
    void sigPause_StartToClientManager();
    void sigResume_StartToClientManager();
    void sigQuit();
    void sigBlockUI();

private:
    void record(const QString& call) { m_calls.append(call); }

    QStringList m_calls;
    QString m_tool_tip;
    QStringList m_recent;
};
