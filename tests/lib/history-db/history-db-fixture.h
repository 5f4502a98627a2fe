/*
 * Opens the one HistoryDB on a new file in a temporary directory before a test and closes it
 * afterwards, because that instance is shared by the whole process. Tests write through HistoryDB
 * and check the stored rows and settings over a second, raw connection to the same file.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "lib/history-db/history-db.h"
#include "tests/lib/system-db/client-db-layout.h"
#include "tests/support/temp-dir.h"

namespace historydbtest {

using clientdbtest::RawDb;
using clientdbtest::Row;
using clientdbtest::Rows;
using DriftvaleClient::FileAction;

// Tens of thousands of appends, each its own transaction, are fast only
// where a commit's fsync costs nothing.
inline std::string FastTempBase()
{
    // Falls back to an empty base where the memory-backed directory is missing or not writable.
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
}

inline HistoryDB::Entry MakeEntry(const std::string& name, const std::string& path, FileAction action,
                                  uint32_t time, uint64_t session = 1, bool is_dir = false)
{
    HistoryDB::Entry e;
    e.name = name;
    e.path = path;
    e.sync_folder = "Sync";
    // The mask is tested before the conditional applies, so an action sharing a bit with FA_RENAME
    // gets an opt: "/a" gives "/a.new".
    e.opt = action & DriftvaleClient::FA_RENAME ? path + ".new" : "";
    e.session_id = session;
    e.update_time = time;
    e.action = action;
    e.is_dir = is_dir;
    return e;
}

// A new "history.sqlite" open through the one HistoryDB, and a second
// connection to it.
class HistoryDBTest : public ::testing::Test {
protected:
    HistoryDBTest() : dir(FastTempBase()) {}
    void SetUp() override { ASSERT_EQ(db.initialize(Path()), 0); }
    void TearDown() override { db.destroy(); }

    std::string Path() const { return dir / "history.sqlite"; }
    // Opened on first use, after SetUp has created the file, then kept until the test ends, even
    // across db.destroy().
    RawDb& Raw()
    {
        if (!raw)
            raw = std::make_unique<RawDb>(Path());
        return *raw;
    }
    void Append(const HistoryDB::Entry& e) { ASSERT_EQ(db.updateEntry(e), 0); }
    std::vector<std::string> Names(const HistoryDB::Filter& filter)
    {
        std::list<HistoryDB::Entry> entries;
        EXPECT_EQ(db.dumpEntries(filter, entries), 0);
        std::vector<std::string> names;
        for (const HistoryDB::Entry& e : entries)
            names.push_back(e.name.str());
        return names;
    }

    dvtest::TempDir dir;
    HistoryDB& db = HistoryDB::getInstance();
    std::unique_ptr<RawDb> raw;
};

} // namespace historydbtest
