#pragma once

#include <memory>

#include "include/connection-info.h"
#include "include/system-db-data.h"
#include "lib/autoconn/auto-connect-result.h"
#include "lib/ui-protocol/driftvale.h"

class ConnectionFinder;

// Decides what the desktop client does about an error a sync task or a
// server call met: pause, disable, reload or upgrade. Errors of unclear
// cause first look for the server again and check that it is the same
// server speaking a protocol this client knows. The reactions are the
// subclass's; this class keeps no state and runs on its caller's thread,
// blocking for a whole path search where it searches. A caller that must not
// block runs Search elsewhere and Apply on its own thread, which is what
// VerifyError does in one go.
class ErrorHandler {
public:
    enum ErrorCode {
        ERROR_NONE = 0,
        ERROR_DAEMON_VIEW = 1,
        ERROR_DAEMON_VIEW_INVALID_PATH = 2,
        ERROR_DAEMON_PRIV_NA = 3,
        ERROR_DAEMON_PRIV_RO = 4,
        ERROR_DAEMON_AUTH = 5,
        ERROR_DAEMON_REMOTE_QUOTA = 6,
        ERROR_DAEMON_REMOTE_DISK_FULL = 7,
        ERROR_DAEMON_LOCAL_DISK_FULL = 8,
        ERROR_DAEMON_LOCAL_FOLDER_MISS = 9,
        ERROR_DAEMON_IO = 10,
        ERROR_DAEMON_VERSION = 11,
        ERROR_DAEMON_SHARE_NOT_MOUNT = 12,
        ERROR_DAEMON_SERVER_VERSION_CHANGED = 13,
        ERROR_DAEMON_LOCAL_WATCH_VOL_UMOUNT = 14,
        ERROR_DAEMON_INITIAL_WATCH = 15,
        ERROR_UI_VERSION_OLD_SERVER = 16,
        ERROR_UI_VERSION_OLD_CLIENT = 17,
        ERROR_UI_VERSION = 18,
        ERROR_UI_SERVER_CHANGED = 19,
        ERROR_UI_IO = 20,
        ERROR_UI_AUTH = 21,
        ERROR_UI_SSL_VERIFY_FAIL = 22,
        ERROR_UI_SSL_CHANGE = 23
    };

    virtual ~ErrorHandler() = default;

    // The reactions.
    virtual int ReloadConnection(const ConnectionInfo& conn, const ConnectionFinder& finder,
                                 const AutoConnectResult& result) = 0;
    virtual int ReloadSessionReadOnly(const SessionInfo& session) = 0;
    virtual int PauseConnection(const ConnectionInfo& conn, ErrorCode code) = 0;
    virtual int UnlinkConnection(const ConnectionInfo& conn, ErrorCode code) = 0;
    virtual int PauseSession(const SessionInfo& session, ErrorCode code) = 0;
    virtual int DisableSession(const SessionInfo& session, ErrorCode code) = 0;
    virtual int UpgradeConnection(const ConnectionEntry& old_entry, ConnectionEntry& new_entry) = 0;
    virtual int UpdateServerPackageInformation(const ConnectionEntry& old_entry,
                                               const ConnectionEntry& new_entry) = 0;

    // What a search for the server of an error found: the blocking half of
    // a verification, which touches nothing but the network.
    struct Verification {
        Verification();
        ~Verification();
        Verification(Verification&&) noexcept;
        Verification& operator=(Verification&&) noexcept;

        ErrorCode code = ERROR_NONE;
        std::unique_ptr<ConnectionFinder> finder;
        AutoConnectResult result;
        ProxyInfo system_proxy;
        // The search found a path; the server was asked for its versions
        // (only when it is the same server of this protocol), with what
        // came of that.
        bool found = false;
        bool queried = false;
        int query_result = -1;
        Driftvale::Error query_error = Driftvale::ERROR_OK;
        Driftvale::ServerInfo info;
    };

    // The entry point; always 0.
    int HandleError(const ConnectionInfo& conn, const SessionInfo& session, ErrorCode code);
    // 0 when a reaction was chosen, -1 when the search, the server query or
    // the stored entry failed (no reaction then). Apply(Search(...)) here;
    // a subclass may run the two apart.
    virtual int VerifyError(const ConnectionInfo& conn, const SessionInfo& session, ErrorCode code);
    // The search and the server query of a verification; any thread.
    Verification Search(const ConnectionInfo& conn, ErrorCode code);
    // The reaction a verification calls for, as VerifyError answers.
    int Apply(const ConnectionInfo& conn, const SessionInfo& session, const Verification& found);
    // The server's versions over the entry's stored path, its certificate
    // checked as for every call carrying the connection's name: 0, or -1
    // with the server client's error in *error when given.
    static int QueryServer(const ConnectionEntry& entry, Driftvale::ServerInfo& info,
                           Driftvale::Error* error = nullptr);
    // new_entry = old_entry moved to the path found, with the server's
    // package version; proxy and tunnel only where the path uses them.
    static void PrepareNewConnection(const ConnectionEntry& old_entry, const ConnectionFinder& finder,
                                     const Driftvale::ServerInfo& info, const AutoConnectResult& result,
                                     ConnectionEntry& new_entry);

protected:
    // Where the finder of a fresh search looks, beyond what it has by
    // default: the program gives the lookup service it uses and the relay
    // connect daemon's port here, as its path test does, or no punched path
    // is ever found.
    virtual void SetUpFinder(ConnectionFinder&) {}

private:
    // The stored entry of conn and a fresh one moved to the found path: 0,
    // or -1 when the entry cannot be read.
    static int PrepareFromStored(const ConnectionInfo& conn, const ConnectionFinder& finder,
                                 const Driftvale::ServerInfo& info, const AutoConnectResult& result,
                                 ConnectionEntry& stored, ConnectionEntry& fresh);
    int HandleVersionChange(const ConnectionInfo& conn, const SessionInfo& session,
                            const ConnectionFinder& finder, const Driftvale::ServerInfo& info,
                            const AutoConnectResult& result);
    int HandleIncompatibleVersion(const ConnectionInfo& conn, const ConnectionFinder& finder,
                                  const Driftvale::ServerInfo& info, const AutoConnectResult& result);
};
