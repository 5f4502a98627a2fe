#include "libquilcat/lib/bio/ssl-context-cache.h"

#include <sys/stat.h>

#include <openssl/err.h>

#include <map>
#include <memory>

#include "include/mutex.h"
#include "libquilcat/lib/bio/ssl-socket.h"

namespace DriftvaleApplication {

namespace {

// What tells one version of a CA file from the next.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileIdentity Identify(const std::string& path)
{
    FileIdentity id;
    struct stat st {};
    if (!path.empty() && stat(path.c_str(), &st) == 0) {
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.size = st.st_size;
        id.modified = st.st_mtim;
    }
    return id;
}

struct ContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

struct Entry {
    FileIdentity file;
    std::unique_ptr<SSL_CTX, ContextFree> context;
};

struct Cache {
    Mutex lock;
    std::map<std::string, Entry> entries GUARDED_BY(lock);
};

Cache& TheCache()
{
    static Cache cache;
    return cache;
}

// A client context that trusts the authorities in the PEM file at ca_path,
// the system's for "", or none for null: then nothing is loaded.
SSL_CTX* NewClientContext(const std::string* ca_path)
{
    SSL_CTX* const ctx = SslSocket::newContext(TLS_client_method());
    if (ctx == nullptr) {
        return nullptr;
    }
    // The chain is checked after the handshake (verifyResult), so the
    // handshake itself never fails on it and a pinned self-signed server can
    // still be reached with verification off.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Without a CA file of its own a client trusts what the system trusts;
    // trusting nothing would fail every server with a valid certificate.
    if (ca_path != nullptr && !ca_path->empty()) {
        SSL_CTX_load_verify_locations(ctx, ca_path->c_str(), nullptr);
    } else if (ca_path != nullptr) {
        SSL_CTX_set_default_verify_paths(ctx);
    }
    ERR_clear_error();
    return ctx;
}

} // namespace

SSL_CTX* SslContextCache::acquireClient(const std::string& ca_path)
{
    const FileIdentity file = Identify(ca_path);
    Cache& cache = TheCache();
    const MutexLock hold(cache.lock);
    Entry& entry = cache.entries[ca_path];
    if (!entry.context || !(entry.file == file)) {
        std::unique_ptr<SSL_CTX, ContextFree> fresh(NewClientContext(&ca_path));
        if (!fresh) {
            return nullptr;
        }
        entry.file = file;
        entry.context = std::move(fresh);
    }
    SSL_CTX_up_ref(entry.context.get());
    return entry.context.get();
}

SSL_CTX* SslContextCache::acquireWithoutAuthorities()
{
    // Made once: it reads no file, so nothing makes it stale.
    static const std::unique_ptr<SSL_CTX, ContextFree> context(NewClientContext(nullptr));
    if (!context) {
        return nullptr;
    }
    SSL_CTX_up_ref(context.get());
    return context.get();
}

} // namespace DriftvaleApplication
