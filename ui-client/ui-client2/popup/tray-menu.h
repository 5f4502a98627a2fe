#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "include/file-action.h"
#include "include/system-db-data.h"
#include "ui-client/ui-client2/popup/process-file.h"

class QHeaderView;
class QLabel;
class QTableWidget;
class MainStatusWidget;
class QuilIconButton;

// The tray's styled popup, top to bottom: the status block, an orange
// warning strip, the files in transfer under "Currently syncing", the
// recently changed files and a foot bar with "Main app" and a menu (Help,
// About, Exit). The frame it sits in (TrayMenuContainer) is resized to it
// after every change of its height. While the pointer is over it, new
// recent files are held back so that the row under the pointer stays put.
// Main thread only: the tray updater's lists arrive as copies.
class TrayMenu : public QWidget {
    Q_OBJECT

public:
    using process_file_t = ProcessFile;
    // The recent rows the list keeps, and the files it holds back under the
    // pointer.
    static constexpr int kRowLimit = 20;
    // A recent file held back while the pointer is over the popup.
    struct FileEvent {
        QString name;
        QString full_path;
        DriftvaleClient::FileAction action = DriftvaleClient::FA_NONE;
        QDateTime update_time;
    };

    explicit TrayMenu(QWidget* parent = nullptr);

    // Reconciles the in-transfer rows with list in place, matched by path;
    // records left over become rows on top.
    void updateTrayProcessFile(QList<process_file_t> list);
    void addRecentlyChangeFile(QString name, QString full_path, DriftvaleClient::FileAction action,
                               QDateTime time);
    void setWarning(const QString& msg);
    void setSyncing(int count);
    void setSyncing(const QString& locked_file_msg);
    void setUpToDate();
    // The edit-connection link shows only with the flag and one server.
    void setError(const QString& detail_msg, bool should_show_edit_connection);
    // Also empties the in-transfer list.
    void setPause();
    void setConnecting();
    void clearRecentlyChange();
    void clearProgressList();
    void refreshSyncFolderMenu();
    void refreshServerName();

    // The rows' full paths, top row first.
    QStringList recentPaths() const;
    QStringList progressPaths() const;
    double totalRate() const { return m_total_rate; }

signals:
    void sigShowPreference_startToClientManager();
    void sigPause();
    void sigResume();
    void sigShowHelp_startToClientManager();
    void sigShowAbout_startToClientManager();
    void sigEditConnection_startToClientManager(ConnectionEntry conn_entry);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private slots:
    void slotAjustSizeLater();
    void slotEditSingleConnection();

private:
    void buildRecentTable();
    void buildProgressTable();
    void buildFootBar();
    void buildWarningStrip();
    void addRecentlyChangeFile_internal(const FileEvent& event);
    void adjustSizeLater();

    MainStatusWidget* m_main_status;
    QHeaderView* m_recently_header_view;
    QTableWidget* m_recently_change;
    QTableWidget* m_progress_list;
    QuilIconButton* m_app_label = nullptr;
    QuilIconButton* m_more_label = nullptr;
    QWidget* m_bar_container = nullptr;
    QLabel* m_warning_msg = nullptr;
    QLabel* m_no_data_image = nullptr;
    double m_total_rate = 0;
    bool m_should_block_file_event = false;
    int m_row_limit = kRowLimit;
    QList<FileEvent> m_event_queue;
};
