// The file lists and the transfer list the tray reads.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

using DriftvaleClient::FileAction;
using File = WorkerInfoManager::process_file_t;

// Fills the three fields that events are matched by, and the error code, which plays no part in
// matching.
FileEvent Event(quint64 session, const char* path, const char* opt = "", int code = 0)
{
    FileEvent e;
    e.m_session_id = session;
    e.m_path = path;
    e.m_opt = opt;
    e.m_error_code = code;
    return e;
}

// Empties the list while reading it, so a test can call it once per list. Each event becomes
// "task:path", with a "+" when it has an option: task 1, path a, option opt gives "1:a+".
std::vector<std::string> Paths(FileEventQ2& list)
{
    std::vector<std::string> paths;
    FileEvent e;
    // pop returns 0 while it hands out an event and -1 on an empty list, which ends the loop.
    while (list.pop(e) == 0)
        paths.push_back(std::to_string(e.m_session_id) + ":" + e.m_path.str() + (e.m_opt.empty() ? "" : "+"));
    return paths;
}

TEST(FileEventQueueTest, TheDaemonsEventTypesBecomeHistoryActions)
{
    // The flag says that the change came from the server, so the action falls on the other side: a
    // rename on the server becomes FA_RENAME_LOCAL. Types outside the known ones, 0 and 99 here,
    // end as a removal on the side the flag gives.
    const struct {
        int type;
        bool server;
        FileAction action;
    } cases[] = {
        {1, true, DriftvaleClient::FA_DOWNLOAD},       {3, true, DriftvaleClient::FA_DOWNLOAD},
        {1, false, DriftvaleClient::FA_UPLOAD},        {2, false, DriftvaleClient::FA_REMOVE_REMOTE},
        {2, true, DriftvaleClient::FA_REMOVE_LOCAL},   {4, true, DriftvaleClient::FA_RENAME_LOCAL},
        {4, false, DriftvaleClient::FA_RENAME_REMOTE}, {0, false, DriftvaleClient::FA_REMOVE_REMOTE},
        {99, true, DriftvaleClient::FA_REMOVE_LOCAL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileEvent::eventTypeToOperation(c.type, c.server), c.action) << c.type << c.server;
}

TEST(FileEventQueueTest, AnEmptyListPopsNothingAndRemovesSuccessfully)
{
    FileEventQ2 list;
    // Filled beforehand to show that a failed pop leaves the caller's event alone.
    FileEvent e = Event(3, "kept");
    EXPECT_EQ(list.pop(e), -1);
    EXPECT_EQ(e.m_path, "kept");
    EXPECT_FALSE(list.peekFirst(e));
    // Removing from an empty list counts as success, whereas a list that holds events but no match
    // returns false.
    EXPECT_TRUE(list.remove(Event(1, "a")));
    EXPECT_TRUE(list.remove(1, ""));
    EXPECT_TRUE(list.remove(1, "a"));
    e.clear();
    EXPECT_EQ(e.m_session_id, 0u);
    EXPECT_TRUE(e.m_path.empty());
    EXPECT_EQ(e.m_action, DriftvaleClient::FA_NONE);
}

TEST(FileEventQueueTest, EventsMatchByTaskPathAndOption)
{
    FileEventQ2 list;
    // The code 5 differs from the -3 asked for below, so a match proves that the code is left out
    // of the comparison.
    list.push(Event(1, "a", "", 5));
    list.push(Event(1, "b", "moved"));
    FileEvent stored;
    stored.m_report_time = 77;
    EXPECT_TRUE(list.contains(Event(1, "a", "", -3))) << "the code does not count";
    EXPECT_TRUE(list.contains(Event(1, "b", "moved")));
    EXPECT_FALSE(list.contains(Event(1, "b")));
    EXPECT_FALSE(list.contains(Event(2, "a")));
    EXPECT_TRUE(list.contains(Event(1, ""))) << "no path matches the whole task";
    EXPECT_FALSE(list.remove(Event(2, "a")));
    EXPECT_EQ(list.numOfItem(), 2);
    // Copies the oldest event and leaves it in place, so the count stays at 2.
    ASSERT_TRUE(list.peekFirst(stored));
    EXPECT_EQ(stored.m_error_code, 5);
    EXPECT_EQ(list.numOfItem(), 2);
}

TEST(FileEventQueueTest, RemovalsByTaskAndPath)
{
    // The list becomes 1:a, 2:a, 1:a+, 1:b, 1:a, 2:c. The two removals of "a" for task 1 take the
    // first and the fifth; the third finds just 1:a+, whose option keeps it from matching.
    FileEventQ2 list;
    for (const FileEvent& e :
         {Event(1, "a"), Event(2, "a"), Event(1, "a", "opt"), Event(1, "b"), Event(1, "a"), Event(2, "c")})
        list.push(e);

    // One per call, the oldest with no option text first.
    EXPECT_TRUE(list.remove(1, "a"));
    EXPECT_TRUE(list.remove(1, "a"));
    EXPECT_FALSE(list.remove(1, "a")) << "only the one with an option is left";
    FileEventQ2 copy;
    for (const FileEvent& e : {Event(1, "a"), Event(2, "a"), Event(1, "b"), Event(2, "c")})
        copy.push(e);
    // An empty path stands for the whole task, so one call removes both 1:a and 1:b.
    EXPECT_TRUE(copy.remove(1, ""));
    EXPECT_FALSE(copy.remove(1, "")) << "unlike an empty list, a list without the task reports failure";
    EXPECT_EQ(Paths(copy), (std::vector<std::string>{"2:a", "2:c"}));

    EXPECT_EQ(Paths(list), (std::vector<std::string>{"2:a", "1:a+", "1:b", "2:c"}));
    list.push(Event(1, "x"));
    list.clear();
    EXPECT_EQ(list.numOfItem(), 0);
}

// The tray updater writes every recent event to the sync log, so a burst
// between two of its passes must not lose any; only a flood far beyond one
// is cut, its oldest first.
TEST(FileEventQueueTest, TheRecentListKeepsEveryBurstAndBoundsAFlood)
{
    // This list is shared by the whole process, so the test clears it before it starts and again
    // when it ends.
    FileEventQ2& recent = *SystemInfoManager::getRecentFileList();
    recent.clear();
    // Same pushes, but a limit of 20: the 30 events push out 0 to 9 and leave 10 to 29.
    FileEventQ2 bounded(20);
    for (int i = 0; i < 30; ++i) {
        recent.push(Event(1, std::to_string(i).c_str()));
        bounded.push(Event(1, std::to_string(i).c_str()));
    }
    EXPECT_EQ(recent.numOfItem(), 30);
    EXPECT_EQ(bounded.numOfItem(), 20);
    // The oldest went, from the index too.
    EXPECT_FALSE(bounded.contains(Event(1, "9")));
    EXPECT_TRUE(bounded.contains(Event(1, "10")));
    FileEvent first;
    ASSERT_EQ(bounded.pop(first), 0);
    EXPECT_EQ(first.m_path.str(), "10");
    EXPECT_TRUE(bounded.remove(1, "29"));
    // 20 events less the popped "10" and the removed "29" leave 18, from "11" to "28".
    EXPECT_EQ(bounded.numOfItem(), 18);

    // Taken at once, oldest first, with the index: the list starts afresh.
    const std::list<FileEvent> taken = bounded.takeAll();
    ASSERT_EQ(taken.size(), 18u);
    EXPECT_EQ(taken.front().m_path.str(), "11");
    EXPECT_EQ(taken.back().m_path.str(), "28");
    EXPECT_EQ(bounded.numOfItem(), 0);
    EXPECT_FALSE(bounded.contains(Event(1, "11")));
    // Pushing a path that was just taken shows that no old index entry is left: one removal brings
    // the count back to 0.
    bounded.push(Event(1, "11"));
    EXPECT_TRUE(bounded.remove(1, "11"));
    EXPECT_EQ(bounded.numOfItem(), 0);

    // The list still holds 0 to 29, so this makes kRecentBacklog + 10 pushes in all. The ten
    // oldest go and "10" comes first.
    for (int i = 30; i < SystemInfoManager::kRecentBacklog + 10; ++i)
        recent.push(Event(1, std::to_string(i).c_str()));
    EXPECT_EQ(recent.numOfItem(), SystemInfoManager::kRecentBacklog);
    ASSERT_EQ(recent.pop(first), 0);
    EXPECT_EQ(first.m_path.str(), "10");
    recent.clear();
}

TEST(FileEventQueueTest, TheDaemonManagerWritesWhileTheTrayTakes)
{
    FileEventQ2& list = *SystemInfoManager::getRecentFileList();
    list.clear();
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread tray([&] {
        FileEvent e;
        // Both conditions are needed: done is set after the last push, but events may still be
        // waiting then, and the thread must take those before it ends.
        while (!done || list.numOfItem() > 0) {
            if (list.pop(e) == 0)
                ++taken;
        }
    });
    for (int i = 0; i < 3000; ++i) {
        // Tasks 0, 1 and 2 take turns, and every tenth pass drops what is left of task 2. How many
        // events the tray gets therefore varies from run to run.
        list.push(Event(i % 3, "f"));
        if (i % 10 == 0)
            list.remove(2, "");
    }
    done = true;
    tray.join();
    EXPECT_EQ(list.numOfItem(), 0);
    // The last removal is at i = 2990, so the nine events pushed after it can leave the list only
    // through pop.
    EXPECT_GT(taken.load(), 0);
}

// The clock in seconds that the rates are worked out with. It is a global because
// WorkerInfoManager gets a plain function, which cannot hold state of its own.
uint32_t g_now = 1000;
uint32_t TestClock()
{
    return g_now;
}

File Transfer(quint64 session, const char* name, uint64_t done, uint64_t total,
              const char* action = "downloading")
{
    File f;
    f.sess_id = session;
    f.file_name = name;
    f.action = action;
    f.transfered_total_bytes = done;
    f.total_bytes = total;
    return f;
}

TEST(WorkerInfoTest, RatesAreWorkedOutBetweenTwoReplies)
{
    WorkerInfoManager workers(TestClock);
    g_now = 1000;
    // The list is sorted by task and then by name, so the first entry is 1:a with 1000 of 10000
    // bytes, 10 percent, and the last is 2:a with 0 of 10.
    workers.merge({Transfer(1, "a", 1000, 10000), Transfer(1, "b", 100, 200), Transfer(1, "c", 5, 5),
                   Transfer(2, "a", 0, 10)});
    WorkerInfoManager::FileSet list = workers.getProcessFileList();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_DOUBLE_EQ(list.begin()->progress, 10.0);
    EXPECT_EQ(list.begin()->last_update_time, 1000u);
    EXPECT_DOUBLE_EQ(std::prev(list.end())->progress, 0.0);

    g_now = 1002;
    // A rate is the growth in bytes over the seconds since the last reply: 1:a gives (5000 - 1000)
    // / 2 = 2000. A merge also replaces the whole list, so a transfer the reply does not name is
    // dropped.
    workers.merge({Transfer(1, "a", 5000, 10000), Transfer(1, "b", 100, 200),
                   Transfer(1, "c", 6, 9, "uploading"), Transfer(1, "d", 1, 2)});
    list = workers.getProcessFileList();
    std::vector<std::pair<std::string, double>> rates;
    for (const File& f : list)
        rates.emplace_back(std::to_string(f.sess_id) + ":" + f.file_name.str(), f.rate);
    EXPECT_EQ(rates, (std::vector<std::pair<std::string, double>>{
                         {"1:a", 2000}, {"1:b", 0}, {"1:c", 0}, {"1:d", 0}}))
        << "the same bytes, another kind of transfer and a new file give 0; 2:a is gone";

    // A second reply within the same second counts as one second.
    workers.merge({Transfer(1, "a", 5500, 10000)});
    list = workers.getProcessFileList();
    ASSERT_EQ(list.size(), 1u);
    // The clock did not move, so the 500 bytes from 5000 to 5500 are divided by 1 instead of 0.
    EXPECT_DOUBLE_EQ(list.begin()->rate, 500);

    // A total of 0 with bytes done shows no progress rather than an endless one.
    workers.merge({Transfer(1, "a", 7, 0)});
    EXPECT_DOUBLE_EQ(workers.getProcessFileList().begin()->progress, 0.0);
}

TEST(WorkerInfoTest, ATasksTransfersGoWithIt)
{
    WorkerInfoManager workers(TestClock);
    workers.merge(
        {Transfer(1, "a", 1, 2), Transfer(2, "a", 1, 2), Transfer(2, "", 1, 2), Transfer(3, "z", 1, 2)});
    // Must take every transfer of task 2, including the one with an empty name, and leave its
    // neighbours 1 and 3 in place.
    workers.removeBySession(2);
    std::vector<quint64> left;
    for (const File& f : workers.getProcessFileList())
        left.push_back(f.sess_id);
    EXPECT_EQ(left, (std::vector<quint64>{1, 3}));
    workers.clear();
    EXPECT_TRUE(workers.getProcessFileList().empty());

    // The comparison is not symmetric: an empty name on the right matches every file of the task,
    // an empty name on the left matches no named file. Swapping the operands changes the result.
    EXPECT_TRUE(Transfer(1, "a", 0, 0) == Transfer(1, "", 0, 0));
    EXPECT_FALSE(Transfer(1, "", 0, 0) == Transfer(1, "a", 0, 0));
    EXPECT_TRUE(Transfer(1, "b", 0, 0) > Transfer(1, "a", 0, 0));
    // The task counts before the name, so "z" of task 1 sorts ahead of "a" of task 2.
    EXPECT_TRUE(Transfer(1, "z", 0, 0) < Transfer(2, "a", 0, 0));
}

TEST(WorkerInfoTest, MergesWhileTheTrayCopies)
{
    WorkerInfoManager& workers = *SystemInfoManager::getWorkerInfoList();
    std::atomic<bool> done{false};
    std::thread tray([&] {
        while (!done)
            workers.getProcessFileList();
    });
    for (uint64_t i = 1; i <= 500; ++i) {
        // The second transfer moves through tasks 0 to 3, so the list changes in size and content
        // while the other thread copies it.
        workers.merge({Transfer(1, "a", i, 1000), Transfer(i % 4, "b", i, 1000)});
        if (i % 50 == 0)
            workers.removeBySession(1);
    }
    done = true;
    tray.join();
    workers.clear();
}

TEST(FileEventQueueTest, TheStatusHolderStartsAtInit)
{
    SystemInfoManager& info = *SystemInfoManager::getInstance();
    // The holder is shared by the process. This expects that no earlier test has left another
    // status in it, and the reset below keeps the same true for later ones.
    EXPECT_EQ(info.getSysStatus(), SystemInfoManager::SYS_INIT);
    info.setSysStatus(SystemInfoManager::SYS_SYNCING);
    EXPECT_EQ(info.getSysStatus(), SystemInfoManager::SYS_SYNCING);
    info.resetSysStatus();
    EXPECT_EQ(info.getSysStatus(), SystemInfoManager::SYS_INIT);
    info.setUnfinishedFileCount(17);
    EXPECT_EQ(info.getUnfinishedFileCount(), 17u);
    info.setNewShareNotify(true);
    EXPECT_TRUE(info.getNewShareNotify());
    info.resetNewShareNotify();
    EXPECT_FALSE(info.getNewShareNotify());
    EXPECT_NE(SystemInfoManager::getErrorFileList(), SystemInfoManager::getSyncingFileList());
    // Repeated calls must give the same list, or writer and reader would work on different ones.
    EXPECT_EQ(SystemInfoManager::getReadOnlyFileList(), SystemInfoManager::getReadOnlyFileList());
}

} // namespace
