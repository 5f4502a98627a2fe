/*
 * Installs the emblem extension for the current user and brings the file manager to load it.
 * InitIconOverlay checks the service description and its features, then compares the per-user link
 * with the expected target; only a difference leads to copying the emblems, replacing the link and
 * restarting nautilus. The link doubles as the record of a finished set-up, so it is written after
 * the copy and removed when the service is unfit. The per-user paths all start from the home
 * folder that g_home_lookup gives.
 */
#include "ui-client/ui-client2/periphery/icon-overlay-install.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#include <QProcess>
#include <QStringList>

#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "ui-client/ui-client2/icon-overlay-service/icon-overlay-service.h"
#include "ui-client/ui-client2/model/shell-api.h"

namespace {

const char kLog[] = "icon_overlay_debug";
// Relative, so the link resolves to the entry "8" beside it. Changing this value makes existing
// links differ and so triggers an upgrade at the next InitIconOverlay.
const char kLinkTarget[] = "8";
const char* const kRequiredFeatures[] = {
    "dfvl_update_file_info",   "dfvl_cancel_file_info",     "dfvl_get_location_widget",
    "dfvl_private_initialize", "dfvl_private_deinitialize", "dfvl_private_get_file_item",
};

bool PasswordHome(std::string& home)
{
    // getpwuid may leave errno alone when there is simply no entry; clearing it keeps Home from
    // logging an older error.
    errno = 0;
    const struct passwd* pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir)
        return false;
    home = pw->pw_dir;
    return true;
}

HomeLookup g_home_lookup = PasswordHome;
int g_quit_limit_ms = 10000;

bool Home(std::string& home)
{
    if (g_home_lookup(home))
        return true;
    const int error = errno;
    LOG_WARNING(kLog, "getpwuid(%d): %s (%d)", static_cast<int>(getuid()), strerror(error), error);
    return false;
}

std::string LinkPath(const std::string& home)
{
    return home + "/.Driftvale/Driftvale.app/icon-overlay/current";
}

int TestIconOverlayServiceCompatibility(const LinuxIconOverlayService& service)
{
    for (const char* feature : kRequiredFeatures) {
        if (service.TestFeature(feature) < 0) {
            LOG_ERROR(kLog, "%s is not supported", feature);
            return -1;
        }
    }
    return 0;
}

// Any doubt counts as yes: no home, no link, something else in its place or another target. A
// needless upgrade only repeats the copy and the restart.
bool NeedUpgradeIconOverlay()
{
    std::string home;
    if (!Home(home))
        return true;
    const std::string link = LinkPath(home);
    struct stat st;
    if (lstat(link.c_str(), &st) != 0) {
        LOG_WARNING(kLog, "lstat(%s): %s (%d)", link.c_str(), strerror(errno), errno);
        return true;
    }
    if (!S_ISLNK(st.st_mode)) {
        LOG_WARNING(kLog, "icon overlay (%s) is not a link", link.c_str());
        return true;
    }
    char target[256];
    // readlink writes no terminator, so one byte is kept for it. A target over 255 bytes is cut,
    // which still cannot equal "8".
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length < 0) {
        LOG_WARNING(kLog, "readlink(%s): %s (%d)", link.c_str(), strerror(errno), errno);
        return true;
    }
    target[length] = '\0';
    if (strcmp(target, kLinkTarget) == 0)
        return false;
    LOG_WARNING(kLog, "icon overlay link target (%s) is not the expected target (%s)", target, kLinkTarget);
    return true;
}

int PrepareIconOverlay()
{
    std::string home;
    if (!Home(home))
        return -1;
    // The emblems go first: if the copy fails, the old link stays as it was, and the next start
    // finds it unfit and tries again.
    if (CopyTree((home + "/.Driftvale/Driftvale.app/images/emblems").c_str(),
                 (home + "/.icons/hicolor/scalable/emblems").c_str()) < 0) {
        LOG_WARNING(kLog, "failed to copy emblems");
        return -1;
    }
    const std::string link = LinkPath(home);
    // symlink never replaces an existing name. The result is ignored because a missing link is
    // fine, and anything unlink cannot remove makes symlink fail below.
    unlink(link.c_str());
    if (symlink(kLinkTarget, link.c_str()) != 0) {
        LOG_WARNING(kLog, "symlink(%s, %s): %s (%d)", kLinkTarget, link.c_str(), strerror(errno), errno);
        return -1;
    }
    return 0;
}

int RemoveIconOverlay()
{
    std::string home;
    if (!Home(home))
        return -1;
    // With the link gone, a later run that finds a fit service sees lstat fail and sets everything
    // up anew.
    unlink(LinkPath(home).c_str());
    return 0;
}

int RestartNautilus()
{
    LOG_INFO(kLog, "restarting nautilus...");
    // A file manager that does not quit must not hold start-up for good.
    QProcess quit;
    quit.start("nautilus", {"-q"});
    // When the start fails, for instance without nautilus installed, the wait for its end is
    // skipped. A quit that hangs costs the limit plus the pauses below, up to about 12 s at 10,000
    // ms.
    if (quit.waitForStarted(g_quit_limit_ms) && !quit.waitForFinished(g_quit_limit_ms)) {
        LOG_WARNING(kLog, "nautilus -q has not ended within %d ms, going on", g_quit_limit_ms);
        quit.kill();
        quit.waitForFinished(1000);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!QProcess::startDetached("nautilus", {"-n"}))
        LOG_WARNING(kLog, "cannot start nautilus -n");
    return 0;
}

} // namespace

void SetIconOverlayHomeLookup(HomeLookup lookup)
{
    // An empty lookup brings back the password database, since calling an empty std::function
    // throws.
    g_home_lookup = lookup ? std::move(lookup) : HomeLookup(PasswordHome);
}

void SetNautilusQuitLimit(int msec)
{
    g_quit_limit_ms = msec;
}

int CopyTree(const ustring& src, const ustring& dest)
{
    LOG_DEBUG(kLog, "copy from '%s' to '%s'", src.c_str(), dest.c_str());
    FILE_INFO info;
    if (FSStat(src, info) < 0) {
        LOG_ERROR(kLog, "FSStat failed with '%s'", src.c_str());
        return -1;
    }
    if (!info.isExist) {
        LOG_ERROR(kLog, "CopyTree: source path '%s' does not exist", src.c_str());
        return -1;
    }
    // Counts as success, so a link inside a folder does not stop the copy of the rest.
    if (info.type == FT_SLINK) {
        LOG_DEBUG(kLog, "CopyTree: link '%s' skipped", src.c_str());
        return 0;
    }
    if (info.type != FT_DIR)
        return FSCopy(src, dest) < 0 ? -1 : 0;
    if (FSMKDir(dest, true) < 0) {
        LOG_ERROR(kLog, "CopyTree: failed to create dest folder '%s'", dest.c_str());
        return -1;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(src.c_str()), closedir);
    if (!dir) {
        LOG_WARNING(kLog, "CopyTree: failed to open folder at '%s'", src.c_str());
        return -1;
    }
    while (const dirent* entry = readdir(dir.get())) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        const ustring from = src + "/" + entry->d_name;
        const ustring to = dest + "/" + entry->d_name;
        // The first failure ends the whole copy; what was copied by then stays in dest.
        if (CopyTree(from, to) < 0) {
            LOG_ERROR(kLog, "CopyTree: interrupted because copy from '%s' to '%s' has failed", from.c_str(),
                      to.c_str());
            return -1;
        }
    }
    return 0;
}

int InitIconOverlay()
{
    const LinuxIconOverlayService service((SHAPISystemWideFolder() + "/icon-overlay/INFO").toStdString());
    IconOverlayService::Version version;
    if (service.GetVersion(version) < 0) {
        LOG_ERROR(kLog, "failed to get icon overlay service");
        RemoveIconOverlay();
        return -1;
    }
    if (TestIconOverlayServiceCompatibility(service) < 0) {
        LOG_ERROR(kLog, "icon overlay service is not compatible");
        RemoveIconOverlay();
        return -1;
    }
    // When the link already fits, nautilus is left running and the call ends with 0.
    if (NeedUpgradeIconOverlay()) {
        LOG_INFO(kLog, "upgrading icon overlay ...");
        if (PrepareIconOverlay() < 0) {
            LOG_ERROR(kLog, "failed to prepare icon overlay environment");
            return -1;
        }
        RestartNautilus();
    }
    return 0;
}
