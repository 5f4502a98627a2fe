#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QList>
#include <QString>

// PathInfo and VersionData as Qt meta-types, for the download manager's thread.
#include "ui-client/ui-client2/downloads/download-task-data.h"

class QSignalMapper;
class QTableWidget;

// The versions the server keeps of one file of a sync task, each with a
// button that downloads it into a file of the user's choice. One dialog for
// the life of the program; closing it only hides it.
class VersionBrowse : public QDialog {
    Q_OBJECT
public:
    // Lists the versions of a file into the list, on a worker thread; 0 on
    // success. By default the server is asked.
    using Lister = std::function<int(QList<VersionData>* list, const PathInfo& info)>;
    // The file to write, proposed first; empty when the user cancels.
    using DestinationAsker = std::function<QString(const QString& proposed)>;

    explicit VersionBrowse(QWidget* parent);
    ~VersionBrowse() override;

    void setLister(Lister lister) { m_lister = std::move(lister); }
    void setDestinationAsker(DestinationAsker asker) { m_ask_destination = std::move(asker); }

signals:
    void sigDownloadVersion(VersionData version, PathInfo info, QString location);

public slots:
    void slotShowVersion(PathInfo info);
    void slotDownloadVersion(int row_id);
    void slotHandleAllDownloadTaskBusy();

private:
    void initializeTable();
    void initializeRow(int row);
    int rowCount() const;
    void insertRow(int row);
    void clearRow(int row);
    void deinitializeTable();
    int listVersions(const PathInfo& info, QList<VersionData>& list);
    void showRows();
    void warn(const QString& text);

    QTableWidget* m_table;
    std::unique_ptr<QSignalMapper> m_download_mapper; // maps each row's button to its index
    PathInfo m_path_info;
    QList<VersionData> m_version_list;
    Lister m_lister;
    DestinationAsker m_ask_destination;
    // While a listing runs its sheet's loop delivers further requests; they
    // are refused, so that the rows are never those of two files.
    bool m_listing = false;
};
