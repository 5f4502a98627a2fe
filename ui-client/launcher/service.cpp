/*
 * Replaces the user's private copy with the system-wide package and answers the path and version
 * questions around that. PrepareUserEnv renames the current copy aside, has ExtractPackage unpack
 * into the freed place, then drops the backups or puts the old copy back. LoadSourceVersion and
 * LoadTargetVersion fill the two version records through ReadVersionInfo, and BuildNumber makes a
 * build text comparable as a number. The install root is the one piece of process-wide state, read
 * and written under a mutex.
 */
#include "ui-client/launcher/service.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "ui-client/launcher/extractor.h"
#include "ui-client/launcher/launcher-internal.h"

namespace {

// The private copy's backups: "_tmp", then "_tmp1" to "_tmp9".
constexpr int kBackupNames = 10;

std::mutex g_root_mutex;
ustring g_install_root; // empty: the running program's

ustring Cleaned(const QString& path)
{
    return ustring(QDir::cleanPath(path).toUtf8().toStdString());
}

// Index 0 has no digit: 0 gives "Driftvale.app_tmp", 3 gives "Driftvale.app_tmp3".
ustring BackupName(const ustring& app, int index)
{
    return index == 0 ? app + "_tmp" : app + "_tmp" + std::to_string(index);
}

} // namespace

void Service::SetInstallRoot(const ustring& root)
{
    std::lock_guard<std::mutex> lock(g_root_mutex);
    g_install_root = root;
}

ustring Service::GetUserInstallPath()
{
    return ustring(QDir::homePath().toUtf8().toStdString());
}

ustring Service::GetRootDriftvaleInstallPath()
{
    {
        std::lock_guard<std::mutex> lock(g_root_mutex);
        if (!g_install_root.empty())
            return Cleaned(Q(g_install_root));
    }
    // The program's own file, not argv[0]: a start through PATH or a
    // relative path finds the same root.
    const QString program = QFile::symLinkTarget("/proc/self/exe");
    // For a program at /opt/x/bin/launcher this cleans "/opt/x/bin/.." to "/opt/x".
    return Cleaned(QFileInfo(program).path() + "/..");
}

ustring Service::GetRootDriftvaleResourceInstallPath()
{
    return GetRootDriftvaleInstallPath();
}

ustring Service::GetUserDriftvaleInstallPath()
{
    return GetUserInstallPath() + "/" + ".Driftvale";
}

ustring Service::GetUserDriftvaleAppInstallPath()
{
    return GetUserDriftvaleInstallPath() + "/" + "Driftvale.app";
}

ustring Service::GetUserDriftvaleDataInstallPath()
{
    return GetUserDriftvaleInstallPath() + "/" + "data";
}

// Walks a table that pairs each key with a pointer to its field, so a new version key needs one
// more row here and one more field in VersionInfo.
void Service::ReadVersionInfo(const ustring& path, VersionInfo& info)
{
    QSettings settings(Q(path), QSettings::IniFormat);
    settings.beginGroup("Version");
    const struct {
        const char* key;
        ustring VersionInfo::*field;
    } keys[] = {{"major_version", &VersionInfo::major_version},
                {"minor_version", &VersionInfo::minor_version},
                {"build_version", &VersionInfo::build_version},
                {"icon_overlay_version", &VersionInfo::icon_overlay_version}};
    for (const auto& k : keys) {
        if (settings.contains(k.key))
            info.*k.field = ustring(settings.value(k.key).toString().toUtf8().toStdString());
    }
    settings.endGroup();
}

int Service::BuildNumber(const ustring& text)
{
    const char* p = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    // The value is built in a wider type and checked after each digit, so it cannot overflow
    // before the check. "2147483648" gives 0, "-12" gives -12, and "42b" stops at the letter and
    // gives 42.
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        // A number past int is no build of ours.
        if (value > INT_MAX)
            return 0;
    }
    return static_cast<int>(negative ? -value : value);
}

void Service::LoadSourceVersion()
{
    const ustring path = GetUserDriftvaleAppInstallPath() + "" + "/" + "INFO";
    if (!IsFileExist(path)) {
        // source_version keeps what it held, so a first run without a private copy goes on with
        // unset fields; this is not an error.
        LOG_INFO(kComponent, "source does not exist");
    } else {
        ReadVersionInfo(path, source_version);
    }
    LOG_INFO(kComponent, "source_version = (%s, %s, %s, %s)", source_version.major_version.c_str(),
             source_version.minor_version.c_str(), source_version.build_version.c_str(),
             source_version.icon_overlay_version.c_str());
}

void Service::LoadTargetVersion()
{
    ReadVersionInfo(GetRootDriftvaleResourceInstallPath() + "/" + "INFO", target_version);
    LOG_INFO(kComponent, "target_version = (%s, %s, %s, %s)", target_version.major_version.c_str(),
             target_version.minor_version.c_str(), target_version.build_version.c_str(),
             target_version.icon_overlay_version.c_str());
}

// Unpacks over whatever the folder holds. PrepareUserEnv moves the old copy away first, so that no
// file of an earlier build is mixed with the new ones.
int Service::ExtractPackage()
{
    const ustring package = GetRootDriftvaleResourceInstallPath() + "/package/driftvale.qpk";
    const ustring app = GetUserDriftvaleAppInstallPath();
    if (FSMKDir(app, true) != 0) {
        LOG_ERROR(kComponent, "failed to create folder: '%s'", app.c_str());
        return -1;
    }
    LOG_INFO(kComponent, "extract package: '%s' -> '%s'", package.c_str(), app.c_str());
    Extractor extractor;
    extractor.SetSource(package);
    extractor.SetTarget(app);
    return extractor.Extract();
}

int Service::PrepareUserEnv()
{
    const ustring app = GetUserDriftvaleAppInstallPath();
    // Stays -1 when there was no old copy; the failure branch uses this to tell whether there is
    // anything to put back.
    int backup = -1;
    if (IsFileExist(app)) {
        for (int i = 0; i < kBackupNames && backup < 0; ++i) {
            // A plain rename: one that would replace a leftover folder must
            // fail, so that name is passed over.
            if (rename(app.c_str(), BackupName(app, i).c_str()) == 0)
                backup = i;
            else
                LOG_ERROR(kComponent, "failed to backup app from '%s' -> '%s'", app.c_str(),
                          BackupName(app, i).c_str());
        }
        if (backup < 0) {
            LOG_ERROR(kComponent, "failed to backup app from '%s' -> '%s' at max retries, exiting",
                      app.c_str(), BackupName(app, kBackupNames - 1).c_str());
            return -1;
        }
    }
    // From here the old copy exists only under its backup name, so each way out must either finish
    // the new copy or restore the old one.
    if (ExtractPackage() != 0) {
        if (backup < 0) {
            LOG_ERROR(kComponent, "Failed to extract package, and no old installation to rollback");
        } else {
            LOG_ERROR(kComponent, "Failed to extract package, rollback to old installation");
            // The partly unpacked folder has to go first, because rename does not replace a folder
            // that has contents.
            FSRemove(app);
            rename(BackupName(app, backup).c_str(), app.c_str());
        }
        return -1;
    }
    LOG_INFO(kComponent, "user installation is ready, removing backup app");
    // Leftovers of earlier failed runs under the lower names go too.
    for (int i = 0; i <= std::max(backup, 0); ++i)
        FSRemove(BackupName(app, i));
    return 0;
}

void Service::RemoveAgedFolders()
{
    const ustring aged = GetUserDriftvaleInstallPath() + "/app";
    LOG_INFO(kComponent, "removing aged app folder %s", aged.c_str());
    FSRemove(aged);
}
