#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace dvtest {

// One path of a tree, local or server. Paths are relative to the sync root
// and start with "/" ("/docs/a.txt"); the root itself is not listed.
struct TreeEntry {
    bool is_dir = false;
    uint64_t size = 0;
    // MD4 of the content, 32 lower-case hex digits; empty for folders.
    std::string hash;
    bool exec = false;
    int64_t mtime = 0;
    // The server's sync id of the path (0 for the local tree).
    uint64_t sync_id = 0;
};
using Tree = std::map<std::string, TreeEntry>;

// The MD4 of a file's bytes, as the server names content (its size into
// *size when given); empty when it cannot be read.
std::string Md4OfFile(const std::string& path, uint64_t* size = nullptr);

// The tree of a local sync folder, without the daemon's working folder;
// links are listed with the hash "link" and never followed.
Tree ReadLocalTree(const std::string& folder);

// Asks the driftvale-testserver that follows the change journal for a
// manifest written to manifest, waits limit_ms at most for it, and reads
// the tree of view_id from it (the newest sync id of the view, a removal's
// included, into *newest when given). false with the reason in error.
bool ReadServerManifest(const std::string& journal, const std::string& manifest, uint64_t view_id,
                        int limit_ms, Tree& tree, std::string& error, uint64_t* newest = nullptr);

// Where the server's content store (--store) keeps a file's bytes.
inline std::string StoredContentPath(const std::string& store, const TreeEntry& entry)
{
    return store + "/" + entry.hash;
}

} // namespace dvtest
