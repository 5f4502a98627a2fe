/*
 * Process-level helpers for the client's start: they make private data folders, end daemons left
 * by an earlier run, start the connect daemon, keep a pid file and set data aside. Paths come from
 * InstallPath and nothing is kept in memory between calls, so the state lives in the file system.
 * An old daemon is signalled only after its pid file, its pidfd and its program path have been
 * checked in that order, and the wait for its end blocks the calling thread.
 */
#include "ui-client/ui-client2/startup/client-startup.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "lib/config/config.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/startup/startup-internal.h"

namespace {

QByteArray Utf8(const QString& s)
{
    return s.toUtf8();
}

// The program a process runs, "" when it cannot be read (gone, a zombie,
// another user's). A program replaced since it started still counts.
QString ProcessProgram(long long pid)
{
    QString exe = QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid));
    const QString deleted = " (deleted)";
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return exe;
}

// Removes a file or a folder tree; a missing one counts as removed.
bool RemovePath(const QString& path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so the link test keeps such a link
    // from passing as already removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link to a folder falls through to QFile::remove, so the link goes and the tree behind it
    // stays.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// rename(2) replaces an existing file in one step, but not a non-empty folder, which is why
// bkp_broken_data clears the old backups first. It doesn't copy, so a move to another file system
// fails.
bool MovePath(const QString& from, const QString& to)
{
    return rename(Utf8(from).constData(), Utf8(to).constData()) == 0;
}

} // namespace

QString InstallPath(const QString& relative)
{
    return QDir::cleanPath(QString::fromStdString(GetInstallRoot()) + "/" + relative);
}

void PrepareDataFolders()
{
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char* folder : {"data", "data/db", "log", "data/tmp", "data/config"}) {
        const QByteArray path = Utf8(InstallPath(folder));
        if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            LOG_ERROR(kComponent, "create folder '%s' failed (%d)", path.constData(), errno);
        struct stat st {};
        // lstat doesn't follow a link but chmod does, so only a real folder is tightened. A mode
        // of 0755 gives 0755 & 077 = 055, not zero, and becomes 0700.
        if (lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0)
            chmod(path.constData(), 0700);
    }
}

QString UserTempFolder()
{
    return QDir::cleanPath(QDir::tempPath() + "/quil-dfvl-" + QString::number(getuid()));
}

long long ReadPidFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QByteArray line = file.readLine(16).trimmed();
    if (line.isEmpty())
        return 0;
    char* end = nullptr;
    errno = 0;
    // The whole line must be a number: "12ab" gives 0, and so does pid="12", the form setPIDFile
    // writes.
    const long long pid = strtoll(line.constData(), &end, 10);
    // pid_t is 32 bits: a larger number would wrap onto another process.
    if (errno != 0 || *end != '\0' || pid <= 0 || pid > INT_MAX)
        return 0;
    return pid;
}

int TerminateOldProcess(const QString& pid_file, const QString& program, std::chrono::milliseconds wait)
{
    if (!QFile::exists(pid_file)) {
        LOG_INFO(kComponent, "No pid file found, do nothing");
        return 0;
    }
    // ReadPidFile returns 0 both for a file it can't open and for one without a valid pid; this
    // probe tells the two apart in the log.
    QFile probe(pid_file);
    if (!probe.open(QIODevice::ReadOnly | QIODevice::Text)) {
        LOG_ERROR(kComponent, "Open pid file failed, do nothing");
        return 0;
    }
    const long long pid = ReadPidFile(pid_file);
    if (pid == 0) {
        LOG_WARNING(kComponent, "pid file '%s' names no process, do nothing", Utf8(pid_file).constData());
        return 0;
    }
    // The descriptor keeps naming this process even if its pid is reused
    // after the check below.
    DriftvaleApplication::UniqueFd pidfd(int(syscall(SYS_pidfd_open, pid_t(pid), 0)));
    if (pidfd.get() < 0) {
        LOG_INFO(kComponent, "process %lld of '%s' is gone", pid, Utf8(pid_file).constData());
        return 0;
    }
    // /proc gives the real file, so program is resolved too. The empty test matters: a missing
    // program and an unreadable process both give "", which would otherwise compare equal and let
    // the signal through.
    const QString real_program = QFileInfo(program).canonicalFilePath();
    if (real_program.isEmpty() || ProcessProgram(pid) != real_program) {
        LOG_WARNING(kComponent, "process %lld is not '%s', not signalled", pid, Utf8(program).constData());
        return 0;
    }
    if (syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0) != 0) {
        LOG_WARNING(kComponent, "signal to process %lld failed (%d)", pid, errno);
        return 0;
    }
    // A pidfd becomes readable when its process ends, even if that process isn't a child of this
    // one, which waitpid couldn't wait for.
    pollfd ended{pidfd.get(), POLLIN, 0};
    int ready;
    do {
        ready = poll(&ended, 1, int(wait.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        LOG_ERROR(kComponent, "process %lld still runs after %lld ms", pid,
                  static_cast<long long>(wait.count()));
        return -1;
    }
    return 1;
}

void terminateOldDaemon()
{
    TerminateOldProcess(InstallPath("daemon.pid"), InstallPath("Driftvale.app/bin/driftvale-daemon"),
                        kOldProcessWait);
}

void terminateOldPunchDaemon()
{
    if (TerminateOldProcess(InstallPath("driftvale-connect.pid"),
                            InstallPath("Driftvale.app/bin/driftvale-connect"), kOldProcessWait) != 0) {
        LOG_INFO(kComponent, "Killed old punch daemon");
    }
}

int setPIDFile(long long pid)
{
    Config conf;
    conf["pid"] = std::to_string(pid);
    const int ret = conf.write(Utf8(InstallPath("ui.pid")).constData());
    LOG_ERROR(kComponent, "pid %llu", static_cast<unsigned long long>(pid));
    return ret;
}

void removePIDFile()
{
    QFile::remove(InstallPath("ui.pid"));
}

int InitPunchDaemon(QProcess& process)
{
    const QString program = InstallPath("Driftvale.app/bin/driftvale-connect");
    if (!QFile::exists(program)) {
        LOG_ERROR(kComponent, "punch-daemon does not exist. '%s'", Utf8(program).constData());
        return -1;
    }
    LOG_INFO(kComponent, "starting punch daemon at '%s'", Utf8(program).constData());
    // The arguments below hold relative paths such as "log", so the working directory must be set
    // before the start.
    process.setWorkingDirectory(InstallPath("."));
    // start() doesn't wait for the program, so the 0 below says that it was found and asked to
    // start, not that it runs. The caller must keep process alive, as QProcess kills its child
    // when destroyed.
    process.start(program,
                  {"--log_folder", "log", "--info_folder", ".", "--log_level",
                   "Driftvale.app/log_template/syncfolder_c.debug"},
                  QIODevice::ReadWrite);
    return 0;
}

int bkp_broken_data()
{
    const QString db = InstallPath("data/db/sys.sqlite");
    const QString db_backup = db + ".broken";
    const QString session = InstallPath("data/session");
    const QString session_backup = session + ".broken";
    LOG_INFO(kComponent, "#### bkpSysDBPath = [%s], bkpSessionPath = [%s]", Utf8(db_backup).constData(),
             Utf8(session_backup).constData());

    // Each step runs only when the one before it succeeded. The session is moved last, so only the
    // database can need putting back, and db_moved says whether it does. With no session folder,
    // say, the database moves, the second rename fails, the database goes back and the result is
    // -1.
    bool db_moved = false;
    bool ok = false;
    if (!RemovePath(db_backup)) {
        LOG_ERROR(kComponent, "Failed to remove system DB at [%s].", Utf8(db_backup).constData());
    } else if (!(db_moved = MovePath(db, db_backup))) {
        LOG_ERROR(kComponent, "Failed to rename sys.sqlite to sys.sqlite.broken \n.");
    } else if (!RemovePath(session_backup)) {
        LOG_ERROR(kComponent, "Failed to remove session folder at [%s]", Utf8(session_backup).constData());
    } else if (!MovePath(session, session_backup)) {
        LOG_ERROR(kComponent, "Failed to rename session folder to session.broken \n.");
    } else {
        ok = true;
    }
    if (ok)
        return 0;
    // The data stays where it was: the user may still save it by hand.
    LOG_ERROR(kComponent, "###### Backup system DB and session folder failed. ######");
    if (db_moved && !MovePath(db_backup, db))
        LOG_ERROR(kComponent, "Failed to move [%s] back", Utf8(db_backup).constData());
    return -1;
}
