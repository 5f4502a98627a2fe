/*
 * Each menu entry takes its text and its triggered() handler from the operation given at
 * construction, and acts on the path stored at the moment it is triggered. The two opening
 * operations pass that path through HandedPath, give it to the desktop or to nautilus, and then
 * look for the file manager's window by its title to focus it. The sharing and version entries
 * only emit the path, which reaches the version download manager through connections made in
 * setFileOperation.
 */
#include "ui-client/ui-client2/component/quil-file-action.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/downloads/version-download-manager.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/window-control/x11-window-ctrl.h"

namespace {

const char kLog[] = "default_component";
const int kRaiseWithinMs = 1000;
const int kEventsMs = 100;

// The path to hand to the desktop: absolute and clean, so that nothing in
// it reads as an option or climbs elsewhere; empty for any other.
QString HandedPath(const QString& path)
{
    // An empty string counts as relative, so an entry whose path was never set also ends here.
    if (!QDir::isAbsolutePath(path)) {
        LOG_WARNING(kLog, "not an absolute path, not opened: %s", path.toUtf8().constData());
        return {};
    }
    // "/data/a/../b/" becomes "/data/b". The dropped trailing slash matters to WindowTitle, too.
    return QDir::cleanPath(path);
}

// The file manager titles its window with the folder it shows, its home
// folder "Home".
QString WindowTitle(const QString& folder)
{
    if (QDir::cleanPath(folder) == QDir::cleanPath(QDir::homePath()))
        return "Home";
    // fileName() is what follows the last slash: "/data/photos" gives "photos", but
    // "/data/photos/" would give an empty title.
    return QFileInfo(folder).fileName();
}

} // namespace

// The file manager maps its window a while after it is asked: wait up to a
// second for it, serving events meanwhile.
void RaiseFileManager(const QString& folder)
{
    X11WindowCtrl window_ctrl;
    if (window_ctrl.initDisplay() != 0)
        return;
    const QString title = WindowTitle(folder);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kRaiseWithinMs) {
        // The 100 ms caps one pass, which returns sooner when nothing is pending. A served event
        // can run any slot, even one that deletes the menu entry, so callers make this their last
        // step and touch no member afterwards.
        QCoreApplication::processEvents(QEventLoop::AllEvents, kEventsMs);
        if (window_ctrl.setWindowFocus(title) == 0)
            return;
    }
}

QuilFileAction::QuilFileAction(FileOperation file_op, QObject* parent) : QAction(parent)
{
    setFileOperation(file_op);
}

QuilFileAction::QuilFileAction(const QString& full_path, FileOperation file_op, QObject* parent)
    : QAction(parent), m_fullpath(full_path)
{
    setFileOperation(file_op);
}

// Meant to run once per action: connections add up, so a second call would leave the entry doing
// both operations.
void QuilFileAction::setFileOperation(FileOperation file_op)
{
    switch (file_op) {
    case FO_SHARE_LINK:
        setText(StrTable::LoadStr(StrTable::context_menu_share_link));
        connect(this, SIGNAL(triggered()), this, SLOT(shareLink()));
        connect(this, SIGNAL(sigShareLink(QString)), VersionDownloadManager::getInstance(),
                SLOT(slotHandleShareLink(QString)));
        break;
    case FO_BROWSE_VERSION:
        setText(StrTable::LoadStr(StrTable::context_menu_version_browse));
        connect(this, SIGNAL(triggered()), this, SLOT(browseVersion()));
        connect(this, SIGNAL(sigBrowseVersion(QString)), VersionDownloadManager::getInstance(),
                SLOT(slotHandleVersionBrowse(QString)));
        break;
    case FO_OPEN_FILE:
        setText(StrTable::LoadStr(StrTable::open_file));
        connect(this, SIGNAL(triggered()), this, SLOT(openFile()));
        break;
    default:
        setText(StrTable::LoadStr(StrTable::open_contain_folder));
        connect(this, SIGNAL(triggered()), this, SLOT(openFileFolder()));
        break;
    }
}

void QuilFileAction::shareLink()
{
    emit sigShareLink(m_fullpath);
}

void QuilFileAction::browseVersion()
{
    emit sigBrowseVersion(m_fullpath);
}

void QuilFileAction::openFile()
{
    const QString path = HandedPath(m_fullpath);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return;
    // A symbolic link counts as what it points to. A socket or device is neither folder nor file,
    // and nothing is opened for it.
    if (info.isDir()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path + "/"));
        // The window shows the folder itself.
        RaiseFileManager(path);
    } else if (info.isFile()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

void QuilFileAction::openFileFolder()
{
    const QString path = HandedPath(m_fullpath);
    if (path.isEmpty())
        return;
    if (QFileInfo(path).isDir()) {
        openFile();
        return;
    }
    // The empty LD_LIBRARY_PATH keeps nautilus from loading libraries from wherever this process's
    // setting points. The path is an argument of its own with no shell between, so spaces need no
    // quoting.
    QProcess::startDetached("env", {"LD_LIBRARY_PATH=", "nautilus", path});
    // The window shows the parent folder: for "/data/a/b.txt" the title looked for is "a".
    RaiseFileManager(QFileInfo(path).path());
}
