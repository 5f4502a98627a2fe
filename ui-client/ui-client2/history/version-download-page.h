#pragma once

#include <memory>

#include <QList>
#include <QWidget>

#include "ui-client/ui-client2/downloads/download-task-data.h"

class QHeaderView;
class QSignalMapper;
class QTableWidget;

// The control centre's "Download history": the version downloads of this
// run, as the download manager last sent them. The page keeps no history
// of its own; every copy it receives replaces its rows.
class VersionDownloadPage : public QWidget {
    Q_OBJECT
public:
    enum ColumnWidth {
        LENGTH_COL_STATUS = 108,
        LENGTH_COL_FILENAME = 147,
        LENGTH_COL_DESTINATION = 208,
        LENGTH_COL_SIZE = 93,
        LENGTH_COL_ACTION = 75,
    };

    VersionDownloadPage();
    ~VersionDownloadPage() override;

    // Asks the manager for a fresh copy of the history.
    void refreshTable();

signals:
    void sigAbortDownload(int task_id);
    void sigDeleteDownloadHistory(int task_id);
    void sigUpdateProgress();

public slots:
    void slotRefreshTable(QList<DownloadTaskData> list);
    void slotHandleButtonPush(int task_id);
    void slotRowDoubleClicked(int row, int column);

private:
    void initializeTable();
    void initializeRow(int row);
    int rowCount() const;
    void insertRow(int row);
    void clearRow(int row);
    void deinitializeTable();
    void showState(int row, const DownloadTaskData& entry);
    void showButton(int row, const DownloadTaskData& entry);

    QHeaderView* m_table_header;
    QTableWidget* m_table;
    std::unique_ptr<QSignalMapper> m_download_mapper; // maps each button to its task id
    QList<DownloadTaskData> m_show_list;
};
