#pragma once

// How a fault's error (Fault::error) travels in an answer. A positive value
// is a server error number and travels as it is; a negative one is the
// client error code the client is meant to see, turned into a number the
// client maps back to it. Each returns 0 for a code no number gives.

// The "code" of a reply's "error" map, as the client's ProtoResp2ErrorCode
// reads it.
unsigned int ServerErrorNumber(int error);
// The response of the TLS requests, whose client reads the error as one
// byte: SPROTO_RES_ERR (ERR_SERVER), SPROTO_RES_UPGRADE (ERR_VERSION) or
// SPROTO_RES_INVALID (ERR_SYS).
unsigned int TlsErrorNumber(int error);

// The server's answer to a "connect" without a valid session token, and to
// any request on a connection that has not passed "connect" (the client
// reads it as ERR_AUTH).
constexpr unsigned int kSessionMissing = 0x2001;

// The answers of the download requests: the path has no version (removed,
// or never there); a resumed transfer that cannot go on (an offset beyond
// its data); a resume token the server did not give for the view.
constexpr unsigned int kDownloadNoFile = 0x8001;
constexpr unsigned int kResumeFailed = 0xB000;
constexpr unsigned int kResumeNoToken = 0xB001;
// The answers of the upload requests: the content is not the digest (or
// size) the request names; the request's base is a version of a path the
// view no longer has; the base is not the path's current version.
constexpr unsigned int kUploadFailed = 0x9000;
constexpr unsigned int kUploadNoBase = 0x9001;
constexpr unsigned int kUploadBaseChanged = 0x9002;
