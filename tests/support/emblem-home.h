#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "include/connection-info.h"
#include "include/proxy-tunnel-info.h"
#include "include/system-db-data.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/system-db/system-db.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// A home folder as the desktop client and the sync daemon leave it for the
// file-manager extension: "sys.sqlite" written by SystemDB and
// "file-status.sqlite" by FileStatusDB under "~/.Driftvale/data/db", and
// the filter files of the sessions. Both databases stay open in this
// process for the life of the object (one of each per process).
class EmblemHome {
public:
    explicit EmblemHome(const std::string& home) : m_home(home)
    {
        MakeFolders(DbFolder());
        MakeFolders(Client() + "/Driftvale.app/conf");
        if (SystemDB::initialize(DbFolder() + "/sys.sqlite") != 0 ||
            FileStatusDB::initialize(DbFolder() + "/file-status.sqlite") != 0)
            throw std::runtime_error("cannot open the databases under " + home);
        SetOptions(true, false);
        WriteFile(SystemFilter(), "[Version]\nmajor = 1\nminor = 0\n");
    }
    ~EmblemHome()
    {
        FileStatusDB::destroy();
        SystemDB::destroy();
    }
    EmblemHome(const EmblemHome&) = delete;
    EmblemHome& operator=(const EmblemHome&) = delete;

    const std::string& home() const { return m_home; }
    std::string Client() const { return m_home + "/.Driftvale"; }
    std::string DbFolder() const { return Client() + "/data/db"; }
    std::string SystemFilter() const { return Client() + "/Driftvale.app/conf/filter"; }
    std::string SessionFolder(uint64_t id) const { return Client() + "/data/session/" + std::to_string(id); }
    std::string Blacklist(uint64_t id) const { return SessionFolder(id) + "/conf/blacklist.filter"; }
    std::string ProfileFolder(uint64_t id) const { return SessionFolder(id) + "/db/profiles"; }

    // A connection with that status and error (0, 0: connected).
    uint64_t AddConnection(int status = 0, int error = 0)
    {
        ConnectionInfo info;
        info.bh_id = "server-" + std::to_string(++m_connections);
        if (SystemDB::setConnectionEntry(info, ProxyInfo(), TunnelInfo()) != 0 ||
            SystemDB::setConnectionStatus(info.conn_id, status) != 0 ||
            SystemDB::setConnectionErr(info.conn_id, error) != 0)
            throw std::runtime_error("cannot store a connection");
        return info.conn_id;
    }

    // A session of folder (no trailing "/"), with an empty black list;
    // status 1 is up to date.
    uint64_t AddSession(uint64_t conn_id, const std::string& folder, int status = 1, int error = 0,
                        bool enabled = true)
    {
        SessionInfo info;
        info.share_name = "share-" + std::to_string(++m_sessions);
        info.view_id = m_sessions;
        info.sync_folder = folder;
        info.conn_id = conn_id;
        info.is_daemon_enable = enabled;
        if (SystemDB::addNewSessionInfo(info) != 0 ||
            SystemDB::setSessionStatus(info.session_id, status) != 0 ||
            SystemDB::setSessionErr(info.session_id, error) != 0)
            throw std::runtime_error("cannot store a session");
        MakeFolders(SessionFolder(info.session_id) + "/conf");
        MakeFolders(ProfileFolder(info.session_id));
        WriteFile(Blacklist(info.session_id), "[Version]\nmajor = 1\nminor = 0\n");
        return info.session_id;
    }

    void SetOptions(bool emblems, bool filtered_emblems)
    {
        GeneralOptions options;
        options.enable_iconoverlay = emblems;
        options.enable_filtered_iconoverlay = filtered_emblems;
        if (SystemDB::setGeneralOptions(options) != 0)
            throw std::runtime_error("cannot store the options");
    }

    // The daemon's row for the path.
    static void SetStatus(const std::string& path, int status, bool is_dir = false)
    {
        FileStatusInfo info;
        info.path = path;
        info.syncStatus = status;
        info.fileType = is_dir ? SFT_DIR1 : SFT_FILE1;
        FileStatusDB::setFileSyncStat(info);
    }

    static void MakeFolders(const std::string& path)
    {
        for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            ::mkdir(path.substr(0, slash).c_str(), 0700);
            if (slash == std::string::npos)
                break;
        }
    }

private:
    std::string m_home;
    int m_connections = 0;
    int m_sessions = 0;
};

} // namespace dvtest
