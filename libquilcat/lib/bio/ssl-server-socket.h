#pragma once

#include <string>

#include "libquilcat/lib/bio/ssl-socket.h"

namespace DriftvaleApplication {

// The server role of a TLS stream.
class SslServerSocket : public SslSocket {
public:
    SslServerSocket();

    // Accepts the handshake over io: 0, or -1.
    int load(IOBase& io) override;
    // Load a PEM certificate chain / private key file: 1 on success, 0 on failure.
    int setCertificate(const std::string& path);
    int setPrivateKey(const std::string& path);
};

} // namespace DriftvaleApplication
