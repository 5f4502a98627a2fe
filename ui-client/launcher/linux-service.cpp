#include "ui-client/launcher/linux-service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "lib/config/config.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "ui-client/launcher/launcher-internal.h"

namespace {

constexpr int kStopPolls = 5;
// "ui.pid" is one short line; a larger file is no pid file of ours.
constexpr size_t kMaxPidFile = 4096;

// The pairs of a pid file, read without blocking on a FIFO and without
// following a link; false when it is no regular file or no key=value text.
bool ReadPidFile(const ustring& path, Config& conf)
{
    DriftvaleApplication::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > kMaxPidFile)
        return false;
    std::string text(kMaxPidFile + 1, '\0');
    const ssize_t got = read(fd.get(), &text[0], kMaxPidFile + 1);
    if (got < 0 || static_cast<size_t>(got) > kMaxPidFile)
        return false;
    text.resize(static_cast<size_t>(got));
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        ustring key, value;
        switch (Config::parse(text.substr(start, end - start).c_str(), key, value)) {
        case Config::OK:
            conf[key] = value;
            break;
        case Config::EMPTY:
            break;
        case Config::INVALID:
            return false;
        }
        start = end;
    }
    return true;
}

// A decimal pid within pid_t, else 0.
pid_t PidOf(const ustring& text)
{
    const char* p = text.c_str();
    if (*p == '\0')
        return 0;
    long long pid = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        pid = pid * 10 + (*p - '0');
        if (pid > INT_MAX)
            return 0;
    }
    return static_cast<pid_t>(pid);
}

// Whether the process is this user's and runs program (a real path). A
// program replaced since it started still counts.
bool RunsOurClient(pid_t pid, const QString& program)
{
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(pid);
    if (stat(proc.c_str(), &st) != 0 || st.st_uid != getuid())
        return false;
    QString exe = QFile::symLinkTarget(QString::fromStdString(proc + "/exe"));
    const QString deleted = " (deleted)";
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return !program.isEmpty() && exe == program;
}

int SendSignal(int pidfd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

} // namespace

LinuxService::LinuxService()
{
    timeout = 10000;
    per_user_install_path = GetUserDriftvaleAppInstallPath();
}

LinuxService* LinuxService::GetInstace()
{
    static LinuxService instance;
    return &instance;
}

bool LinuxService::NeedsUpgrade(const ustring& source_build, const ustring& target_build, bool client_exists)
{
    return BuildNumber(source_build) < BuildNumber(target_build) || !client_exists;
}

bool LinuxService::PerUserBinPathExist() const
{
    const ustring program = GetUserDriftvaleAppInstallPath() + "/" + "bin" + "/" + "driftvale-ui";
    return access(program.c_str(), F_OK) == 0;
}

void LinuxService::PreUpgrade()
{
    LoadTargetVersion();
    LoadSourceVersion();
    LOG_DEBUG(kComponent, "Source version: ('%s', '%s')", source_version.build_version.c_str(),
              source_version.icon_overlay_version.c_str());
    LOG_DEBUG(kComponent, "Target version: ('%s', '%s')", target_version.build_version.c_str(),
              target_version.icon_overlay_version.c_str());
}

bool LinuxService::IsNeedUpgrade()
{
    LOG_DEBUG(kComponent, "source version = %d, target version = %d",
              BuildNumber(source_version.build_version), BuildNumber(target_version.build_version));
    return NeedsUpgrade(source_version.build_version, target_version.build_version, PerUserBinPathExist());
}

int LinuxService::HandlePackageUpgrade()
{
    if (PerUserBinPathExist()) {
        LOG_DEBUG(kComponent, "local appdata exist");
        StopService();
    }
    return PrepareUserEnv();
}

void LinuxService::StopService()
{
    const ustring pid_file = GetUserDriftvaleInstallPath() + "/ui.pid";
    if (!IsFileExist(pid_file)) {
        LOG_DEBUG(kComponent, "pid file '%s' does not exist, no need to terminate", pid_file.c_str());
        return;
    }
    Config conf;
    if (!ReadPidFile(pid_file, conf)) {
        LOG_NOTE(kComponent, "Failed to read pid file '%s', not exist ?", pid_file.c_str());
        return;
    }
    const pid_t pid = PidOf(conf["pid"]);
    if (pid <= 0) {
        LOG_DEBUG(kComponent, "pid file '%s' names no process", pid_file.c_str());
        return;
    }
    // The descriptor keeps naming this process should its pid be reused
    // after the check below.
    DriftvaleApplication::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() < 0)
        return;
    const QString client =
        QFileInfo(Q(GetUserDriftvaleAppInstallPath() + "/bin/driftvale-ui")).canonicalFilePath();
    if (!RunsOurClient(pid, client)) {
        LOG_DEBUG(kComponent, "pid %d is not our desktop client, stale", static_cast<int>(pid));
        return;
    }
    if (SendSignal(pidfd.get(), SIGTERM) != 0) {
        if (errno == ESRCH)
            return;
        LOG_ERROR(kComponent, "kill: %s (%d)", strerror(errno), errno);
    }
    for (int poll = 0; poll < kStopPolls; ++poll) {
        if (SendSignal(pidfd.get(), 0) != 0 && errno == ESRCH)
            return;
        sleep(1);
    }
    SendSignal(pidfd.get(), SIGKILL);
}

int LinuxService::LaunchPerUserBin()
{
    // The program and its argument apart, so folder names with blanks work;
    // its exit status is not ours to judge.
    QProcess script;
    // The client it starts outlives it: pipes of ours would end with us.
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.setStandardInputFile(QProcess::nullDevice());
    script.start(Q(GetUserDriftvaleAppInstallPath() + "/package/start-stop"), {"start"});
    if (script.waitForStarted(-1))
        script.waitForFinished(-1);
    return 0;
}

void LinuxService::PostUpgrade()
{
    LaunchPerUserBin();
}
