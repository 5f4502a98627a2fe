#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <mutex>

#include "include/file-action.h"
#include "include/system-db-data.h"
#include "lib/history-db/history-db.h"
#include "ui-client/ui-client2/tray/sys-tray.h"
#include "ustring/ustring.h"

// What the tray shows: its mode and icon, the tooltip, balloons, the recent
// files and the files in transfer. These are the client manager's tray
// methods and slots; it owns one and the tray. Everything runs on the Qt
// main thread. m_mutex guards every call into the tray except the balloons
// of showMessage, and is never held while another method here takes it.
class TrayState : public QObject {
    Q_OBJECT

public:
    using OptionReader = std::function<GeneralOptions()>;

    // options reads the general options (SystemSettings by default).
    explicit TrayState(SysTray& tray, OptionReader options = {});

    void setTray(int tray_mode, int icon, QString statement, QString title, bool showMsg);
    // Obeys the desktop-notification option.
    void showTrayMessage(QString title, QString message, int millisecondsTimeoutHint);
    // Shown whatever the option, without the lock.
    void showMessage(const QString& title, const QString& msg, BalloonIcon icon, int msecs);
    void addTrayRecentFile(QString short_path, QString full_path, DriftvaleClient::FileAction action,
                           QDateTime update_time);
    void clearTrayRecentFile();
    void clearTrayProcessFile();
    // The 20 newest distinct files of the history, newest added last.
    void initRecentFiles(HistoryDB& history);

public slots:
    void slotSetTray_StartFromTrayUpdater(int tray_mode, int tray_icon, QString statement, QString title,
                                          bool show_msg);
    void slotSetTrayUpToDate_StartFromTrayUpdater(QString statement, QString title, bool show_msg);
    void slotSetTraySyncing_StartFromTrayUpdater(QString statement, QString title, int events, bool show_msg);
    void slotSetTrayLockedFile_StartFromTrayUpdater(QString statement, QString title, bool show_msg);
    void slotSetTrayPause_StartFromTrayUpdater(QString statement, QString title, bool show_msg);
    void slotSetTrayWarnig_StartFromTrayUpdater(QString statement, QString title, bool show_msg);
    void slotSetTrayConnecting_StartFromTrayUpdater(QString statement, QString title, bool show_msg);
    void slotSetTrayError_StartFromTrayUpdater(QString statement, QString title, bool show_edit_connection,
                                               bool show_msg);
    void slotShowTrayMessage_StartFromTrayUpdater(QString title, QString message,
                                                  int millisecondsTimeoutHint);
    void slotAddTrayRecentFile_StartFromTrayUpdater(ustring short_path, QString full_path,
                                                    DriftvaleClient::FileAction action,
                                                    QDateTime update_time);
    void slotUpdateFileProgress_StartFromTrayUpdater(QList<TrayMenu::process_file_t> list);
    void slotShareLink_FinishFromDownloadManager(QString path, QString share_link);
    void slotShareLinkFail_StartFromDownloadManager(QString base_name);
    void slotShareLinkNoHost_StartFromDownloadManager(QString base_name);
    void slotShareLinkNotSupport_StartFromDownloadManager(QString base_name);

private:
    // The share-link balloon, titled "Sharing <name>".
    void showShareBalloon(const QString& name, const QString& text, BalloonIcon icon);

    SysTray& m_tray;
    OptionReader m_options;
    std::mutex m_mutex;
};
