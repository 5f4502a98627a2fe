#pragma once

#include <openssl/ssl.h>

#include <string>

namespace DriftvaleApplication {

// The TLS client contexts of the process, one per set of certificate
// authorities (a CA file, the system's, or none), shared by every client stream that uses
// that set, so that a channel turning to TLS does not read and parse the CA
// file again. A context is loaded again only when its file changes (another
// file, size or modification time at the same path); streams that hold the
// old one keep it until they end. Safe from any thread: several workers
// convert their channels at once.
class SslContextCache {
public:
    // A new reference to the context for the CA file at ca_path ("" for
    // the system's authorities), which the caller releases with
    // SSL_CTX_free; null when no context can be made. A file that cannot be
    // read gives a context that trusts no authority, so that verification
    // fails rather than passes.
    static SSL_CTX* acquireClient(const std::string& ca_path);
    // The same for a context that loads no authority at all, for streams
    // that check no chain: reading the system's would cost megabytes
    // resident for a result nobody reads.
    static SSL_CTX* acquireWithoutAuthorities();
};

} // namespace DriftvaleApplication
