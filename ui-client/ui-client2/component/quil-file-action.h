#pragma once

#include <QAction>
#include <QString>

// A menu entry on a file or folder of a sync task: open its folder, open
// it, create a sharing link for it or browse its versions on the server.
// The first two act on the desktop; the last two hand the path to the
// version download manager.
class QuilFileAction : public QAction {
    Q_OBJECT
public:
    // A fixed underlying type, so that any int a caller passes is a value
    // of the type.
    enum FileOperation : int {
        FO_OPEN_FOLDER = 0,
        FO_OPEN_FILE = 1,
        FO_SHARE_LINK = 2,
        FO_BROWSE_VERSION = 3,
    };

    // Any other value acts as FO_OPEN_FOLDER.
    QuilFileAction(FileOperation file_op, QObject* parent);
    QuilFileAction(const QString& full_path, FileOperation file_op, QObject* parent);

    // An absolute local path; the desktop is handed nothing for another.
    void setFullPath(const QString& full_path) { m_fullpath = full_path; }
    QString getFullPath() const { return m_fullpath; }

signals:
    void sigShareLink(QString path);
    void sigBrowseVersion(QString path);

private slots:
    void openFileFolder();
    void openFile();
    void shareLink();
    void browseVersion();

private:
    void setFileOperation(FileOperation file_op);

    QString m_fullpath;
};

// Raises the file manager's window showing folder once it is mapped, waiting
// for it up to about a second while events are served.
void RaiseFileManager(const QString& folder);
