/*
 * Makes the delta that turns one stored content into another and keeps it on disk for later
 * requests. Delta finds both contents in the store, makes the base's signature if missing, then
 * the delta from that signature and the target. File names come from digests of unchanging
 * content, so an existing file is reused without a freshness check.
 */
#include "testserver/delta-cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "rsapi/simple-file-reader.h"

namespace {

// Not part of the signature's file name: signatures already in a lasting folder stay in use after
// a change here.
constexpr uint32_t kBlockSize = 2048;
constexpr uint32_t kStrongSize = 8;

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

int DeltaCache::Folder(std::string& error)
{
    // Chosen once, so the store must be opened before the first Delta. A failure leaves m_path
    // empty, and the next call tries again.
    if (!m_path.empty()) {
        return 0;
    }
    const std::string lasting = m_store.LastingDir();
    if (lasting.empty()) {
        if (m_private.Make("driftvale-testserver-deltas", error) != 0) {
            return -1;
        }
        m_path = m_private.path();
        return 0;
    }
    const std::string dir = lasting + "/deltas";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + dir + ": " + std::strerror(errno);
        return -1;
    }
    m_path = dir;
    return 0;
}

int DeltaCache::Delta(const std::string& base, const std::string& target, std::string& path,
                      std::string& error)
{
    const std::string base_file = m_store.Find(base);
    const std::string target_file = m_store.Find(target);
    if (base_file.empty() || target_file.empty()) {
        error = "the store holds no content " + (base_file.empty() ? base : target);
        return -1;
    }
    // Held while files are made, so a second request for the same pair waits and then finds them.
    const std::lock_guard<std::mutex> hold(m_lock);
    if (Folder(error) != 0) {
        return -1;
    }
    // Each output appears under its name only once whole.
    const std::string signature = m_path + "/" + base + ".sig";
    // Shared by every delta from this base: A to B and A to C both use A.sig.
    if (!Exists(signature)) {
        SimpleFileReader reader;
        reader.setFile(base_file);
        reader.setSignature(signature, kBlockSize, kStrongSize);
        if (reader.readFile() != 0) {
            error = "cannot make the signature of " + base;
            return -1;
        }
    }
    const std::string delta = m_path + "/" + base + "-" + target + ".delta";
    if (!Exists(delta)) {
        SimpleFileReader reader;
        reader.setFile(target_file);
        reader.setDelta(delta, signature);
        if (reader.readFile() != 0) {
            error = "cannot make the delta from " + base + " to " + target;
            return -1;
        }
    }
    path = delta;
    return 0;
}
