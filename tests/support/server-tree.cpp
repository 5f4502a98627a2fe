/*
 * Builds the same map from path to entry out of two sources, a folder on disk and a manifest the
 * test server writes, so that a caller can compare them key by key. The local side walks the
 * folders recursively and hashes what is neither a folder nor a link. The server side appends a
 * request line to the change journal, polls until the manifest exists, and parses it as one JSON
 * object per line. Both leave out the root.
 */
#include "tests/support/server-tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <json/json.h>

#include "client/core/working-directory/working-directory.h"
#include "lib/crypto/digest.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

namespace {

using Clock = std::chrono::steady_clock;
using DriftvaleApplication::UniqueFd;

// Adds to tree without clearing it. A folder that cannot be opened adds nothing below it, though
// its own entry was already made by the caller.
void WalkLocal(const std::string& full, const std::string& rel, Tree& tree)
{
    DIR* dir = ::opendir(full.c_str());
    if (!dir)
        return;
    // The names are collected and the stream closed before descending, so one directory is open at
    // a time whatever the depth.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // The working folder is skipped at the top alone, where rel is empty; a folder of that
        // name deeper down is listed.
        if (name == "." || name == ".." || (rel.empty() && name == kWorkingDirectoryName))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = rel + "/" + name;
        const std::string child = full + "/" + name;
        struct stat st {};
        // An entry that vanished since the listing is left out.
        if (::lstat(child.c_str(), &st) != 0)
            continue;
        TreeEntry entry;
        entry.mtime = st.st_mtime;
        if (S_ISDIR(st.st_mode)) {
            entry.is_dir = true;
            tree[path] = entry;
            WalkLocal(child, path, tree);
            continue;
        }
        entry.exec = (st.st_mode & S_IXUSR) != 0;
        if (S_ISLNK(st.st_mode)) {
            entry.hash = "link";
        } else {
            entry.hash = Md4OfFile(child, &entry.size);
        }
        tree[path] = entry;
    }
}

} // namespace

std::string Md4OfFile(const std::string& path, uint64_t* size)
{
    // A read error gives the empty string as well, with *size left as it was, so a partial hash is
    // not returned.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return "";
    Digest digest(Digest::MD4);
    std::vector<char> buffer(1 << 20);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "";
        if (n == 0)
            break;
        digest.Update(buffer.data(), static_cast<size_t>(n));
        total += static_cast<uint64_t>(n);
    }
    uint8_t out[Digest::MAX_SIZE];
    const size_t len = digest.Final(out);
    if (size)
        *size = total;
    return Digest::Hex(out, len);
}

Tree ReadLocalTree(const std::string& folder)
{
    Tree tree;
    WalkLocal(folder, "", tree);
    return tree;
}

// The manifest path must not exist yet, as a file already there ends the wait at once. Entries are
// added to tree, which is not cleared.
bool ReadServerManifest(const std::string& journal, const std::string& manifest, uint64_t view_id,
                        int limit_ms, Tree& tree, std::string& error, uint64_t* newest)
{
    Json::Value line;
    line["manifest"] = manifest;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    AppendFile(journal, Json::writeString(writer, line) + "\n");
    // Content written through the journal is stored before the manifest:
    // large content takes a while.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    struct stat st {};
    while (::stat(manifest.c_str(), &st) != 0) {
        if (Clock::now() > deadline) {
            error = "the server wrote no manifest to " + manifest;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream in(ReadFile(manifest));
    std::string text;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    while (std::getline(in, text)) {
        if (text.empty())
            continue;
        Json::Value item;
        std::string why;
        if (!reader->parse(text.data(), text.data() + text.size(), &item, &why)) {
            error = manifest + ": " + why;
            return false;
        }
        // The manifest may hold other views, whose items are passed over.
        if (item["view_id"].asUInt64() != view_id)
            continue;
        // Taken before the root is skipped, so the root's ids count too. An item with sync_id 7
        // and last_sync_id 9 raises *newest from 5 to 9. It only grows, so the caller sets it to 0
        // first.
        if (newest)
            *newest = std::max({*newest, item["sync_id"].asUInt64(), item["last_sync_id"].asUInt64()});
        const std::string p = item["path"].asString();
        if (p == "/" || p.empty())
            continue;
        TreeEntry entry;
        entry.is_dir = item["is_dir"].asUInt64() != 0;
        entry.size = item["size"].asUInt64();
        entry.hash = entry.is_dir ? "" : item["hash"].asString();
        entry.exec = item["exec_bit"].asUInt64() != 0;
        entry.mtime = item["mtime"].asInt64();
        entry.sync_id = item["sync_id"].asUInt64();
        tree[p] = entry;
    }
    return true;
}

} // namespace dvtest
