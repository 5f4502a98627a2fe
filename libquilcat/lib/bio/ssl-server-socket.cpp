/*
 * Accepts TLS connections on a context made at construction; the certificate and key go into that
 * context, so both must be set before load runs the handshake.
 */
#include "libquilcat/lib/bio/ssl-server-socket.h"

namespace DriftvaleApplication {

SslServerSocket::SslServerSocket() : SslSocket(newContext(TLS_server_method())) {}

int SslServerSocket::load(IOBase& io)
{
    return attachAndHandshake(io, false);
}

int SslServerSocket::setCertificate(const std::string& path)
{
    const int ok = context() != nullptr && SSL_CTX_use_certificate_chain_file(context(), path.c_str()) == 1;
    // Empties the error queue; the result is already taken.
    logError();
    return ok;
}

int SslServerSocket::setPrivateKey(const std::string& path)
{
    const int ok =
        context() != nullptr && SSL_CTX_use_PrivateKey_file(context(), path.c_str(), SSL_FILETYPE_PEM) == 1;
    logError();
    return ok;
}

} // namespace DriftvaleApplication
