/*
 * Makes a zero-filled file of 64-bit slots, names it to a child process through environment
 * variables, and reads single slots back. Nothing is cached: each reading opens the file again and
 * gives the count of that moment. The object has to exist before the child starts, since its
 * constructor creates the file.
 */
#include "bench/support/commit-counter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "bench/support/commit-counter-slots.h"

namespace dvtest {

CommitCounter::CommitCounter(std::string library, std::string match)
    : m_library(std::move(library)), m_match(std::move(match)), m_file(m_dir / "commits")
{
    // Ten slots of 8 bytes, 80 zero bytes in all, so a slot reads as 0 before anything is counted.
    WriteFile(m_file, std::string(kCounterSlots * sizeof(uint64_t), '\0'));
}

std::vector<std::string> CommitCounter::Environment() const
{
    return {"LD_PRELOAD=" + m_library, "DV_COMMIT_COUNT_FILE=" + m_file, "DV_COMMIT_COUNT_MATCH=" + m_match};
}

void CommitCounter::Export(bool preload) const
{
    for (const std::string& line : Environment()) {
        if (!preload && line.compare(0, 11, "LD_PRELOAD=") == 0)
            continue;
        const size_t eq = line.find('=');
        ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
}

uint64_t CommitCounter::Read(size_t database) const
{
    return database < kMaxDatabases ? Slot(database) : 0;
}

uint64_t CommitCounter::Fsyncs() const
{
    return Slot(kFsyncSlot);
}

std::chrono::steady_clock::time_point CommitCounter::LastCommit() const
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(Slot(kLastCommitSlot)));
}

uint64_t CommitCounter::Slot(size_t slot) const
{
    uint64_t value = 0;
    const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const off_t at = static_cast<off_t>(slot * sizeof value);
        // A short read may have filled part of value, so it is set back to 0.
        if (::pread(fd, &value, sizeof value, at) != static_cast<ssize_t>(sizeof value))
            value = 0;
        ::close(fd);
    }
    return value;
}

} // namespace dvtest
