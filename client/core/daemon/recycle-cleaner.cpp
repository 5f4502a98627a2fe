/*
 * Deletes items from the sessions' recycle bins once they have been kept for kKeepSeconds, as a
 * background task that looks at one session per round. UpdateContext moves to the next session in
 * the registry, and Rotate removes the expired items, then their records, and stores the oldest
 * time left so that later visits can skip the session early. TidyAtSetUp is a separate pass over
 * one bin that removes items without a record.
 */
#include "client/core/daemon/internal/recycle-cleaner.h"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <set>

#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/working-directory/working-directory.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

constexpr char kRecycleCleanerLog[] = "recycle_cleaner_debug";

// A top-level item of the bin: "/" and one name that stays inside it.
bool IsItemPath(const ustring& path)
{
    // "/report.txt" passes, while "/", "/.." and "/a/b" are refused. A NUL inside the name is
    // refused too, because C path functions would stop there and act on a shorter path.
    const std::string& p = path.str();
    if (p.size() < 2 || p[0] != '/')
        return false;
    const std::string name = p.substr(1);
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A folder itself, not a link to one: what is removed below it stays there.
bool IsRealFolder(const ustring& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

RecycleCleaner::RecycleCleaner(TaskManager* owner, Clock clock)
    : Task(owner, nullptr), m_clock(std::move(clock))
{
}

RecycleCleaner::~RecycleCleaner()
{
    Stop();
    Join();
}

time_t RecycleCleaner::Now() const
{
    // An empty clock means system time; one passed to the constructor replaces it for the age
    // checks.
    return m_clock ? m_clock() : ::time(nullptr);
}

void RecycleCleaner::DoTask()
{
    LOG_DEBUG(kRecycleCleanerLog, "RecycleCleaner START.");
    for (;;) {
        const State state = NextRound();
        if (state == STOP)
            break;
        if (state == PAUSE)
            continue;
        // UpdateContext also fails at the end of the registry, so the longer wait falls between
        // two sweeps as well as after an error. Rotate is not reached without a session.
        if (UpdateContext() != 0 || Rotate() != 0)
            Wait(3);
        else
            Wait(1);
    }
    LOG_DEBUG(kRecycleCleanerLog, "RecycleCleaner : stop working");
}

int RecycleCleaner::UpdateContext()
{
    Registry::Entry next;
    // The last visited id is the cursor. At the end the entry is cleared, so the next call starts
    // again from the beginning.
    if (Registry::getInstance().FindNext(context.entry.sess_id, next) == 0) {
        context.entry.clear();
        return -1;
    }
    context.entry = next;
    return 0;
}

int RecycleCleaner::Rotate()
{
    const Registry::Entry& entry = context.entry;
    if (entry.recycle_time == 0 || !entry.event_db)
        return 0;
    const int64_t now = Now();
    // Signed arithmetic keeps a recycle time ahead of the clock from wrapping: the age is negative
    // and the session is skipped. If the keep period were 100 and the oldest time 1000, rounds up
    // to 1099 would return here, and at 1100 the cutoff would be 1000. Past this check the cutoff
    // is therefore never negative, and the cast below is sound.
    if (now - static_cast<int64_t>(entry.recycle_time) < kKeepSeconds)
        return 0;
    const uint32_t cutoff = static_cast<uint32_t>(now - kKeepSeconds);
    FileEventDB& db = *entry.event_db;
    std::set<FileEventDB::RotateRecord> records;
    if (db.getRotateList(cutoff, records) < 0) {
        LOG_ERROR(kRecycleCleanerLog, "Failed to getRotateList.");
        return -1;
    }
    for (const FileEventDB::RotateRecord& record : records) {
        const ustring shown =
            ustring("{ path : ") + record.path + ", relative_path : " + record.rel_path + " }";
        // A failure is logged and the loop goes on, so one stubborn item doesn't hold up the
        // others.
        if (HandleRemove(record) == 0)
            LOG_INFO(kRecycleCleanerLog, "Remove recycle record: '%s'", shown.c_str());
        else
            LOG_ERROR(kRecycleCleanerLog, "Fail to remove recycle record '%s'", shown.c_str());
    }
    if (db.rmRotateRecords(cutoff) < 0) {
        LOG_ERROR(kRecycleCleanerLog, "Failed to rmRotateRecords.");
        return -1;
    }
    uint32_t oldest = 0;
    if (db.getOldestRecyleTime(oldest) < 0) {
        LOG_ERROR(kRecycleCleanerLog, "Failed to getOldestRecyleTime.");
        return -1;
    }
    // The new oldest time is what the age check at the top tests on the next visit, which spares
    // the database until another record is due.
    Registry::getInstance().UpdateRecycleTime(entry, oldest);
    return 0;
}

ustring RecycleCleaner::GetRecycleBinDir() const
{
    return context.entry.local_path + "/" + kWorkingDirectoryName + "/" + kRecycleBin;
}

int RecycleCleaner::HandleRemove(const FileEventDB::RotateRecord& record)
{
    const ustring bin = GetRecycleBinDir();
    // The record is joined to the bin: only one plain name inside a bin
    // that is a folder of its own may be removed, nothing beside or above.
    if (!IsItemPath(record.path) || !IsRealFolder(context.entry.local_path + "/" + kWorkingDirectoryName) ||
        !IsRealFolder(bin)) {
        LOG_ERROR(kRecycleCleanerLog, "Refused to remove '%s' from the recycle bin '%s'", record.path.c_str(),
                  bin.c_str());
        return -1;
    }
    const ustring full = bin + record.path;
    LOG_DEBUG(kRecycleCleanerLog, "Need rotate '%s'.", full.c_str());
    // FSRemove examines without following: a link goes as a link.
    if (FSRemove(full) < 0) {
        LOG_ERROR(kRecycleCleanerLog, "Failed to remove file. at '%s'", full.c_str());
        return -1;
    }
    return 0;
}

int RecycleCleaner::TidyAtSetUp(FileEventDB& db, const ustring& bin, uint32_t& oldest)
{
    std::set<FileEventDB::RotateRecord> records;
    // The largest cutoff asks for the records of any age. If they can't be read, nothing may be
    // deleted, since each item would look as if it had no record.
    if (db.getRotateList(std::numeric_limits<uint32_t>::max(), records) < 0 ||
        db.getOldestRecyleTime(oldest) < 0) {
        LOG_ERROR(kRecycleCleanerLog, "Failed to read the records of the recycle bin '%s'.", bin.c_str());
        return -1;
    }
    DIR_HANDLE dir;
    // A bin that can't be opened, for instance because none was made yet, leaves nothing to tidy
    // and is not an error.
    if (FSOpenTreeDir(bin, 0, dir) != 0)
        return 0;
    DIR_ENTRY item;
    while (FSReadDir(dir, item) == 1) {
        if (item.name == "." || item.name == "..")
            continue;
        // Records name an item with a leading slash, as IsItemPath expects, while the directory
        // gives the bare name.
        if (records.count(FileEventDB::RotateRecord{"/" + item.name, ustring()}) != 0)
            continue;
        LOG_INFO(kRecycleCleanerLog, "Remove '%s' from the recycle bin: no record names it.",
                 item.name.c_str());
        FSRemove(bin + "/" + item.name);
    }
    return 0;
}
