#pragma once

#include <string>

#include "testserver/private-folder.h"

// A throw-away TLS identity for a server started without one: a new key and
// a self-signed certificate for "localhost" and 127.0.0.1, made by the
// openssl command in a private folder (0700, the key 0600) that is removed
// with the object. Clients accept it only with untrusted certificates
// allowed, or by pinning its signature.
class ServerCertificate {
public:
    // 0, or -1 with the reason in error. The folder is made under $TMPDIR
    // (or /tmp).
    int Generate(std::string& error);

    std::string CertPath() const;
    std::string KeyPath() const;

private:
    PrivateFolder m_dir;
};
