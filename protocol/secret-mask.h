#pragma once

#include "protocol/pobject.h"
#include "ustring/ustring.h"

// What every log line shows in place of a secret value.
inline constexpr char kSecretMask[] = "***";

// Whether the value of a map member named key is a secret (a password, a
// session token, a shared secret) that must never reach a log. Letter case
// and one leading "_" (dropped on the wire) do not matter; besides the bare
// names "passwd", "password", "pass", "sid", "session", "token" and "secret",
// a key ending in one of them as its last word ("proxy_password",
// "resume_token", "userPassword") counts.
bool IsSecretKey(const ustring& key);

// A copy of value for a log line: every member under a secret key, at any
// depth, holds kSecretMask instead of its value.
PObject MaskSecrets(const PObject& value);
