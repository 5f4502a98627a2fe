/*
 * Keeps each event's signature file in a folder tree under m_signPath, at a place worked out from
 * the row id of the event's path. setSignature looks the row up, builds the destination, places
 * the signatures still waiting in m_unplaced and then its own. Placing makes the file private and
 * renames it into the tree. The row must exist first, since without a row id there is no
 * destination.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <sqlite3.h>

#include "client/eventdb/event-db-log.h"
#include "client/eventdb/file-event-db.h"
#include "lib/fs/fs.h"
#include "lib/localfs/local-fs.h"
#include "lib/sqlite/sqlite-statement.h"

// Writes the id in hex, one folder per byte and the highest byte first, using only as many bytes
// as the id needs. 0x1234 gives "12/.34", 5 gives ".05" and 0 gives ".00". The dot keeps files
// apart from folders: id 0x12 is the file ".12" beside the folder "12". Returns the length without
// the closing null.
int FileEventDB::path_convert(uint64_t in, char* out)
{
    static const char kHex[] = "0123456789abcdef";
    int bytes = 1;
    // Testing bytes < 8 first keeps the shift below 64, where it would be undefined.
    while (bytes < 8 && (in >> (8 * bytes)) != 0)
        ++bytes;
    int len = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        const unsigned byte = static_cast<unsigned>((in >> (8 * i)) & 0xff);
        if (i == 0)
            out[len++] = '.';
        out[len++] = kHex[byte >> 4];
        out[len++] = kHex[byte & 0xf];
        if (i != 0)
            out[len++] = '/';
    }
    out[len] = '\0';
    return len;
}

// Returns 1 when the path has a row, 0 when it has none and -1 on a database error; info is filled
// only for 1.
int FileEventDB::contains(const char* utf8_path, EventInfo& info)
{
    const SqliteStatementCache::Lease lease =
        m_db.prepare("SELECT id, syncID FROM event_table WHERE path = ?1;");
    SqliteStatement& stmt = *lease;
    if (stmt.status() != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_prepare_v2: [%d] %s", stmt.status(), stmt.errorMessage());
        return -1;
    }
    int rc = stmt.bind(1, utf8_path);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_bind_text: [%d] %s", rc, stmt.errorMessage());
        return -1;
    }
    rc = stmt.step();
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: [%d] %s", rc, stmt.errorMessage());
        return -1;
    }
    info.row_id = stmt.uint64At(0);
    info.sync_id = stmt.uint64At(1);
    return 1;
}

int FileEventDB::signatureDestination(const ustring& path, ustring& destination)
{
    EventInfo info;
    if (contains(path.c_str(), info) != 1) {
        LOG_ERROR(kEventDbComp, "missing record while updating signature (%s)", path.c_str());
        return -1;
    }
    // Eight bytes make the longest name: 7 * 3 + 3 = 24 characters and the null.
    char name[32];
    path_convert(info.row_id, name);
    destination = m_signPath + "/" + name;
    return 0;
}

int FileEventDB::setSignature(const ustring& path, const ustring& signature)
{
    Placement placement{path, signature, ustring()};
    if (signatureDestination(path, placement.destination) < 0)
        return -1;
    const std::lock_guard<std::mutex> placing(m_placeMutex);
    // Signatures of one path share a destination, so the waiting, older ones go first and the
    // newest is placed last.
    std::vector<Placement> earlier;
    earlier.swap(m_unplaced);
    placeSignatures(earlier);
    return placeSignature(placement);
}

void FileEventDB::placeSignatures(const std::vector<Placement>& placements)
{
    for (const Placement& placement : placements) {
        if (placeSignature(placement) < 0)
            LOG_WARNING(kEventDbComp, "signature file of '%s' is lost", placement.path.c_str());
    }
}

int FileEventDB::placeSignature(const Placement& placement)
{
    const ustring& signature = placement.signature;
    const ustring& destination = placement.destination;
    // A signature tells what a private file holds: it is as private.
    if (::chmod(signature.c_str(), 0600) != 0) {
        LOG_ERROR(kEventDbComp, "Failed to make [%s] private: %s", signature.c_str(), strerror(errno));
        return -1;
    }
    // The store and the folder its signatures are written in lie side by
    // side, on one file system. The store's folders are made as the first
    // signature of each needs it.
    int r = LocalFs::Process().Rename(signature, destination, 0);
    // Rename hands back a negative errno. Only a missing folder is worth a second try, which for
    // ".../12/.34" first makes ".../12".
    if (r == -ENOENT) {
        const ustring folder = destination.substr(0, destination.rfind('/'));
        if (FSMKDirP(folder, nullptr, false, 0700) < 0) {
            LOG_ERROR(kEventDbComp, "Failed to Create folder at [%s].", folder.c_str());
            return -1;
        }
        r = LocalFs::Process().Rename(signature, destination, 0);
    }
    if (r != 0) {
        LOG_ERROR(kEventDbComp, "Failed to rename from [%s] to [%s]: %s", signature.c_str(),
                  destination.c_str(), strerror(-r));
        return -1;
    }
    return 0;
}
