#include "client/eventdb/recorded-entries.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/filelist/file-list.h"
#include "tests/client/eventdb/event-db-fixture.h"
#include "tests/client/filelist/file-list-walk.h"
#include "tests/support/log-capture.h"

namespace {

using namespace eventdbtest;
using filelisttest::Seen;

class RecordedEntriesTest : public EventDbTest {
protected:
    std::vector<Seen> Streamed(const ustring& folder)
    {
        std::vector<Seen> seen;
        RecordedEntries stream(db, folder);
        for (; stream.Current() != nullptr; stream.Next())
            seen.push_back(
                Seen{stream.Current()->path.str(), stream.Current()->flag, stream.Current()->attr});
        EXPECT_FALSE(stream.Failed());
        return seen;
    }
    // The same records as a whole list holds them, its root left out.
    std::vector<Seen> Listed(const ustring& folder)
    {
        StringBuffer sb;
        FileList list(sb);
        EXPECT_EQ(db.getFileList(&list, folder), 0);
        std::vector<Seen> seen = filelisttest::Walk(list);
        seen.pop_back();
        return seen;
    }
    // A record written straight into the file, past the checks of the class.
    void PutRaw(const std::string& path)
    {
        const RawDb raw(DbPath());
        raw.Query(
            "INSERT INTO event_table (path, isExist, fileType, syncID, maxSyncID, fileSize, fileModTime, "
            "localFileModTime, fileCheckSum) VALUES (?1, 1, 0, 1, 1, 0, 0, 0, '')",
            {path});
        ASSERT_EQ(raw.One("SELECT count(*) FROM event_table WHERE path = ?1", {path}), "1") << path;
    }
    // The messages of the log's WARNING lines, in their order.
    static std::vector<std::string> Warnings(const dvtest::LogCapture& log)
    {
        std::vector<std::string> messages;
        std::istringstream lines(log.Text());
        for (std::string line; std::getline(lines, line);)
            if (line.find("[WARNING]") != std::string::npos)
                messages.push_back(line.substr(line.find("): ") + 3));
        return messages;
    }
};

// Names that extend a folder's name by a byte below "/" put its siblings
// between it and its contents in the index; folders without a record of
// their own come in their place; removed rows stay out.
TEST_F(RecordedEntriesTest, GivesWhatTheWholeListHoldsInItsOrder)
{
    std::mt19937 rng(11);
    const std::vector<std::string> names{"a", "a.b", "a b", "a-", "ab", "B", "\xc3\xa9", "0"};
    std::set<std::string> files;
    std::set<std::string> folders;
    for (int i = 0; i < 300; ++i) {
        std::string path;
        const int depth = 1 + static_cast<int>(rng() % 4);
        for (int level = 0; level < depth && files.count(path) == 0; ++level) {
            path += "/" + names[rng() % names.size()];
            DBFileInfo e;
            if (level == depth - 1 && folders.count(path) == 0 && files.count(path) == 0 && rng() % 2 == 0) {
                e = FileRecord(path);
                e.fileSize = rng() % 100;
                files.insert(path);
            } else if (folders.insert(path).second && rng() % 3 != 0) {
                e = FolderRecord(path);
            } else {
                // A folder known only by what lies below it.
                continue;
            }
            e.localFileModTime = static_cast<uint32_t>(rng() % 1000);
            e.privilege.quil_acl.quil_acl_hash = rng() % 2 == 0 ? "" : "h";
            Put(e);
        }
    }
    ASSERT_EQ(RawDb(DbPath()).Exec("UPDATE event_table SET isExist = 0 WHERE id % 7 = 0"), SQLITE_OK);
    for (const char* folder : {"/", "/a", "/a/a.b", "/none"})
        EXPECT_EQ(Streamed(folder), Listed(folder)) << folder;
    EXPECT_GT(Streamed("/").size(), 100u);
}

TEST_F(RecordedEntriesTest, UnusablePathsAreLeftOutWithAWarning)
{
    Put(FileRecord("/k/f"));
    Put(FileRecord("/z"));
    for (const char* bad : {"/k//g", "/k/t/", "//m"})
        PutRaw(bad);
    dvtest::LogCapture log("event_db_debug=4\n");
    std::vector<std::string> paths;
    for (const Seen& s : Streamed("/"))
        paths.push_back(s.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/z", "/k/f", "/k"}));
    EXPECT_TRUE(log.Has("The rescan leaves out the record '/k//g': not a usable path."));
}

// Folders known only by the record below them come after the last row: the
// records are read once, and only the unusable one is warned of.
TEST_F(RecordedEntriesTest, TheFoldersAfterTheLastRowReadNoRowAgain)
{
    Put(FileRecord("/z"));
    Put(FileRecord("/k/a/b/f"));
    ASSERT_EQ(
        RawDb(DbPath()).Exec("UPDATE event_table SET isExist = 0 WHERE path IN ('/k', '/k/a', '/k/a/b')"),
        SQLITE_OK);
    PutRaw("/k//g");
    dvtest::LogCapture log("event_db_debug=4\n");
    std::vector<std::string> paths;
    for (const Seen& s : Streamed("/"))
        paths.push_back(s.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/z", "/k/a/b/f", "/k/a/b", "/k/a", "/k"}));
    EXPECT_EQ(Warnings(log),
              (std::vector<std::string>{"The rescan leaves out the record '/k//g': not a usable path."}));
}

// The stream holds the database's lock only while it is read.
TEST_F(RecordedEntriesTest, ClosingLetsTheDatabaseGo)
{
    Put(FileRecord("/a"));
    RecordedEntries stream(db, "/");
    ASSERT_NE(stream.Current(), nullptr);
    stream.Close();
    EXPECT_EQ(stream.Current(), nullptr);
    bool written = false;
    std::thread writer([&] { written = db.setEventInfo(FileRecord("/b")) == 0; });
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(Streamed("/").size(), 2u);
}

} // namespace
