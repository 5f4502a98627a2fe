#pragma once

#include "ustring/ustring.h"

// Where the client is installed and how the user's private copy follows
// the system-wide package: the two "INFO" version files, the unpacking
// into the private copy behind a backup that a failure puts back, the aged
// folder of an older layout. The platform steps (stopping a running
// client, the decision, the start script) are LinuxService's. Logs go to
// "service_debug"; nothing here touches the user interface.
class Service {
public:
    struct VersionInfo {
        ustring major_version;
        ustring minor_version;
        ustring build_version;
        ustring icon_overlay_version;
    };

    virtual ~Service() = default;
    virtual void StopService() = 0;
    virtual void SetTimeout(int timeout) { this->timeout = timeout; }
    // 0 when the private copy now holds the package.
    virtual int HandlePackageUpgrade() = 0;
    virtual void PostUpgrade() = 0;
    virtual void PreUpgrade() = 0;
    virtual bool IsNeedUpgrade() = 0;
    // Unpacks the package into the private copy's folder: 0 or -1.
    virtual int ExtractPackage();
    virtual void LoadSourceVersion();
    virtual void LoadTargetVersion();
    // Puts the package's contents in the private copy's place, keeping the
    // old copy under a backup name until the new one is complete: 0 or -1.
    virtual int PrepareUserEnv();

    // Removes "~/.Driftvale/app", left by an older layout; failures ignored.
    void RemoveAgedFolders();

    // The folders, rebuilt at each call.
    static ustring GetUserInstallPath();                  // the home folder
    static ustring GetRootDriftvaleInstallPath();         // the install root
    static ustring GetRootDriftvaleResourceInstallPath(); // the same folder
    static ustring GetUserDriftvaleInstallPath();         // ~/.Driftvale
    static ustring GetUserDriftvaleAppInstallPath();      // ~/.Driftvale/Driftvale.app
    static ustring GetUserDriftvaleDataInstallPath();     // ~/.Driftvale/data

    // The install root is the folder above the running program's own
    // (/proc/self/exe, so neither PATH nor the caller's folder moves it);
    // tests set another. An empty root goes back to the program's.
    static void SetInstallRoot(const ustring& root);

    // The "Version" group of an INFO file into info; keys the file lacks
    // leave their fields as they were.
    static void ReadVersionInfo(const ustring& path, VersionInfo& info);
    // A build_version text as a number: an optional sign and the leading
    // digits, 0 when there are none or when they do not fit an int.
    static int BuildNumber(const ustring& text);

    const VersionInfo& SourceVersion() const { return source_version; }
    const VersionInfo& TargetVersion() const { return target_version; }

protected:
    int timeout = 0;
    ustring per_user_install_path;
    VersionInfo target_version; // the package's INFO
    VersionInfo source_version; // the private copy's INFO
};
