#pragma once

// The codes of driftvale-connect's control protocol, for the daemon and for
// the desktop client's hole-punching worker that reads its replies.
// PunchDaemon inherits them, so both sides spell them PunchDaemon::...
struct PunchDaemonCodes {
    // "status_code" of a GetStatus reply.
    enum StatusCode {
        SC_Disconnected = 0,
        SC_WaitToPunch = 1,
        SC_Punching = 2,
        SC_Punched = 3,
        SC_PunchFailed = 4,
    };

    // "ret" of every reply.
    enum ErrorCode {
        ERR_SUCCESS = 0,
        ERR_MALFORMATED = -1,
        ERR_CONNECTION_EXISTS = -2,
        ERR_CONNECTION_NOT_FOUND = -3,
        ERR_GENERAL = -4,
        ERR_UNKNOWN = -5,
    };
};
