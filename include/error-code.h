#pragma once

// The client error codes: every function of the sync code that can fail
// returns 0 or one of these. PStream has its own, smaller family whose names
// overlap with different values, so a caller always knows which family a
// result belongs to.
enum ClientErrorCode {
    ERR_OK = 0,
    ERR_INT = -1,
    ERR_IO = -2,
    ERR_SYS = -3,
    ERR_INVAL = -4,
    ERR_PROTO = -5,
    ERR_AUTH = -6,
    ERR_SERVER = -7,
    ERR_CONFLICT = -8,
    ERR_TIMEOUT = -9,
    ERR_VERSION = -10,
    ERR_NOENT = -11,
    ERR_USER = -12,
    ERR_PASSWORD = -13,
    ERR_BHOSDISABLE = -14,
    ERR_QUOTA = -15,
    ERR_DISKFULL = -16,
    ERR_SYNCFOLDER_MISS = -17,
    ERR_VIEW = -18,
    ERR_PERMISS = -19,
    ERR_VIEW_PATH = -20,
    ERR_CH_CONNECTION_ABORT = -21,
    ERR_LOCAL_DISKFULL = -22,
    ERR_LOCKED_FILE = -23,
    ERR_SSL_VERIFY_FAIL = -24,
    ERR_SSL_CHANGE = -25,
    ERR_PERMISS_READ_ONLY = -26,
    ERR_NO_UPLOAD_PERM = -27,
    ERR_CONFLICT_DOWNLOAD = -28,
    ERR_NOT_MOUNTED = -29,
    ERR_WATCH_VOL_UMOUNT = -30,
    ERR_SESSION_INITIAL = -31,
    ERR_NO_ACCESS_PERM = -32,
    ERR_BUILD_NUM_CHANGED = -33,
    ERR_FILE_TOO_BIG = -34,
    ERR_MAX = -35
};

// The fixed text of a code; the sign is ignored, so 26 reads as -26. Codes
// outside the table give "Unknown error". The text is static.
const char* GetErrorString(int code);
