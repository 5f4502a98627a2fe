#include "client/eventdb/recorded-entries.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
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
    std::vector<Seen> Streamed(const ustring& folder, size_t page_rows = RecordedEntries::kPageRows)
    {
        std::vector<Seen> seen;
        RecordedEntries stream(db, folder, page_rows);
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
// their own come in their place; removed rows stay out; pages of any size
// give the same.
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
    for (const size_t page_rows : {size_t{1}, size_t{2}, size_t{7}, RecordedEntries::kPageRows})
        for (const char* folder : {"/", "/a", "/a/a.b", "/none"})
            EXPECT_EQ(Streamed(folder, page_rows), Listed(folder)) << folder << " in pages of " << page_rows;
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

// Every cut between two pages: between a folder's record and those below it,
// through a folder known only by the records below it, beside a row left
// out, after the last row.
TEST_F(RecordedEntriesTest, APageEndsAnywhereWithoutChangingTheEntries)
{
    for (const char* path : {"/z", "/m/q/2", "/m/q/1", "/m/p", "/k/f"})
        Put(FileRecord(path));
    ASSERT_EQ(RawDb(DbPath()).Exec("UPDATE event_table SET isExist = 0 WHERE path IN ('/m', '/m/q')"),
              SQLITE_OK);
    PutRaw("/m/p/");
    PutRaw("/a//b");
    const std::vector<std::pair<std::string, int>> expected{
        {"/z", 0}, {"/m/q/2", 0}, {"/m/q/1", 0}, {"/m/q", 1}, {"/m/p", 0}, {"/m", 1}, {"/k/f", 0}, {"/k", 1}};
    // The eight rows the statement finds, and a page more.
    for (size_t page_rows = 1; page_rows <= 9; ++page_rows) {
        dvtest::LogCapture log("event_db_debug=4\n");
        std::vector<std::pair<std::string, int>> seen;
        for (const Seen& s : Streamed("/", page_rows))
            seen.emplace_back(s.path, s.flag);
        EXPECT_EQ(seen, expected) << "pages of " << page_rows;
        EXPECT_EQ(Warnings(log),
                  (std::vector<std::string>{"The rescan leaves out the record '/m/p/': not a usable path.",
                                            "The rescan leaves out the record '/a//b': not a usable path."}))
            << "pages of " << page_rows;
    }
}

// Between two pages the database is free: what another thread writes below
// the last path read comes, what it writes above does not, what it removes
// before its page is read is gone, and the order holds.
TEST_F(RecordedEntriesTest, AnotherThreadWritesBetweenPages)
{
    for (const char* path : {"/d", "/c", "/b", "/a"})
        Put(FileRecord(path));
    RecordedEntries stream(db, "/", 2);
    // The first page given whole, the second not read yet.
    std::vector<std::string> paths;
    for (int i = 0; i < 2; ++i) {
        if (i > 0)
            stream.Next();
        ASSERT_NE(stream.Current(), nullptr);
        paths.push_back(stream.Current()->path.str());
    }
    std::packaged_task<bool()> write([this] {
        return db.setEventInfo(FileRecord("/e")) == 0 && db.setEventInfo(FileRecord("/cc")) == 0 &&
               db.setEventInfo(FileRecord("/bb")) == 0 && db.rmLocalEventInfo("/a") == 0;
    });
    std::future<bool> written = write.get_future();
    std::thread writer(std::move(write));
    const bool in_time = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!in_time)
        stream.Close();
    writer.join();
    ASSERT_TRUE(in_time) << "the writer waited for the stream";
    EXPECT_TRUE(written.get());
    for (stream.Next(); stream.Current() != nullptr; stream.Next())
        paths.push_back(stream.Current()->path.str());
    EXPECT_FALSE(stream.Failed());
    EXPECT_EQ(paths, (std::vector<std::string>{"/d", "/c", "/bb", "/b"}));
}

// The rows before a page that cannot be read are given, then the stream
// fails.
TEST_F(RecordedEntriesTest, APageThatCannotBeReadFailsTheStream)
{
    for (const char* path : {"/c", "/b", "/a"})
        Put(FileRecord(path));
    dvtest::LogCapture log("event_db_debug=4\n");
    RecordedEntries stream(db, "/", 2);
    ASSERT_EQ(RawDb(DbPath()).Exec("DROP TABLE event_table"), SQLITE_OK);
    std::vector<std::string> paths;
    for (; stream.Current() != nullptr; stream.Next())
        paths.push_back(stream.Current()->path.str());
    EXPECT_EQ(paths, (std::vector<std::string>{"/c", "/b"}));
    EXPECT_TRUE(stream.Failed());
    EXPECT_TRUE(log.Has("sqlite3_step: [1] no such table: event_table")) << log.Text();
}

// A closed stream gives nothing more and holds nothing of the database.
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
