#pragma once

#include <functional>
#include <list>

#include <QObject>
#include <QtGlobal>

#include "include/system-db-data.h"
#include "lib/autoconn/error-handler.h"
#include "ui-client/ui-client2/model/connection-obj.h"
#include "ui-client/ui-client2/model/session-obj.h"

// The handler's code of a connection error as the model shows it, and of a
// session error; codes without one are CONN_ERR_UNKNOWN and
// SESSION_ERR_UNKNOWN, after an INFO line.
ConnectionObj::ConnectionError ToConnectionError(ErrorHandler::ErrorCode code);
SessionObj::SessionError ToSessionError(ErrorHandler::ErrorCode code);

// The desktop client's reactions to an error: it pauses, disables, reloads
// or rebuilds connections and sync tasks in the model, the pause cache,
// "sys.sqlite" and the daemon. What only the daemon manager can do (reload
// or unlink a connection, check the server's package) it asks by signal.
// The daemon manager makes one for each error it handles, on its handler
// thread; the signals reach it there at once. Logs go to "error_handler".
class PCClientErrorHandler : public QObject, public ErrorHandler {
    Q_OBJECT

public:
    // Runs a verification somewhere else: handed the error, it answers at
    // once and applies the reaction later (Search, then Apply).
    using Verifier = std::function<void(const ConnectionInfo&, const SessionInfo&, ErrorCode)>;

    PCClientErrorHandler() = default;
    explicit PCClientErrorHandler(Verifier verifier) : m_verifier(std::move(verifier)) {}

    // With a verifier: 0 at once, the search left to it.
    int VerifyError(const ConnectionInfo& conn, const SessionInfo& session, ErrorCode code) override;

    int ReloadConnection(const ConnectionInfo& conn, const ConnectionFinder& finder,
                         const AutoConnectResult& result) override;
    int ReloadSessionReadOnly(const SessionInfo& session) override;
    int PauseConnection(const ConnectionInfo& conn, ErrorCode code) override;
    int UnlinkConnection(const ConnectionInfo& conn, ErrorCode code) override;
    int PauseSession(const SessionInfo& session, ErrorCode code) override;
    int DisableSession(const SessionInfo& session, ErrorCode code) override;
    // Crossing build 3207 the sessions are taken from the daemon, their
    // event tables reset and added again to merge: 0, or -1 when the stored
    // records cannot be read or written, or when the daemon did not let go
    // of every session (then nothing is reset, the sessions are added again
    // as they were and the stored version is kept, so the next notice of
    // the change tries again).
    int UpgradeConnection(const ConnectionEntry& old_entry, ConnectionEntry& new_entry) override;
    int UpdateServerPackageInformation(const ConnectionEntry& old_entry,
                                       const ConnectionEntry& new_entry) override;

    // Empties the event table of each session and sets its sync id back to
    // 0, after its folder filters were cleaned up; a failure ends the work
    // on that session only.
    static void UpgradeConnectionEventTable(const std::list<SessionInfo>& sessions);

protected:
    // The lookup service and relay connect daemon the program's path tests
    // use, so that a search here finds what they find.
    void SetUpFinder(ConnectionFinder& finder) override;

signals:
    void sigReloadConnection_StartToDaemonManager(qulonglong connection_id);
    void sigUnlinkConnection_StartToDaemonManager(qulonglong connection_id);
    void sigPackageVersionCheck_StartToDaemonManager();

private:
    // Adds each session back with merging and resumes it: false at the first
    // the daemon refuses, which is disabled then.
    bool readdSessions(const ConnectionInfo& conn, const std::list<SessionInfo>& sessions);

    const Verifier m_verifier;
};
