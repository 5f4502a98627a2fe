/*
 * Dumps the change log's current tree as JSON lines: Line turns a log entry into one object, and
 * WriteManifest joins the objects into one text in memory, writes it to a temporary file, and
 * renames that onto the wanted path.
 */
#include "testserver/tree-manifest.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <json/json.h>

#include "libquilcat/lib/bio/file-region.h"
#include "libquilcat/lib/io/unique-fd.h"

namespace {

Json::Value Line(const ChangeLog::Entry& entry)
{
    const PObject& record = entry.record;
    const bool is_dir = record["is_dir"].asBool();
    Json::Value line(Json::objectValue);
    line["view_id"] = Json::UInt64(entry.view_id);
    line["path"] = record["path"].isString() ? record["path"].asString().str() : std::string();
    line["is_dir"] = is_dir ? 1 : 0;
    // A folder gets size 0 and an empty hash without a look at its record's "file".
    line["size"] = Json::UInt64(is_dir ? 0 : record["file"]["size"].asUInt64());
    line["hash"] = is_dir || !record["file"]["hash"].isString() ? std::string()
                                                                : record["file"]["hash"].asString().str();
    line["exec_bit"] = Json::UInt64(record["exec_bit"]["exec_bit"].asUInt64());
    line["mtime"] = Json::UInt64(record["mtime"]["mtime"].asUInt64());
    line["sync_id"] = Json::UInt64(record["sync_id"].asUInt64());
    return line;
}

} // namespace

int WriteManifest(const ChangeLog& log, const std::string& path, std::string& error)
{
    Json::StreamWriterBuilder builder;
    // No indentation means no line breaks inside an object, which keeps it to one line.
    builder["indentation"] = "";
    std::string text;
    // Tree() is sorted by view, then path.
    for (const ChangeLog::Entry& entry : log.Tree()) {
        Json::Value line = Line(entry);
        // What a client that pulled everything has reached: removals too.
        if (line["path"] == "/") {
            line["last_sync_id"] = Json::UInt64(log.LastSyncId(entry.view_id));
        }
        text += Json::writeString(builder, line) + "\n";
    }
    // In the same directory as path, since rename cannot cross file systems; mkostemp replaces the
    // X's in place.
    std::string temp = path + ".tmp-XXXXXX";
    const DriftvaleApplication::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        error = "cannot write the manifest " + path + ": " + std::strerror(errno);
        return -1;
    }
    size_t written = 0;
    // Synced before the rename, so the final name does not come to stand for data still unwritten.
    if (DriftvaleApplication::FileRegion::WriteFullyAt(fd.get(), text.data(), text.size(), 0, written) != 0 ||
        ::fsync(fd.get()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        // Built before unlink, which may overwrite errno.
        error = "cannot write the manifest " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return -1;
    }
    return 0;
}
