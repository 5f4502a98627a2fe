/*
 * Checks the text that DescribeStatus and DescribeNotice make of replies and notices, and the
 * verdict IsSettled gives on a reply. The helpers build list elements in memory and Reply gathers
 * them under its three lists, so no daemon runs. The texts are compared whole, which pins wording,
 * order and line ends alike.
 */
#include "testclient/status-report.h"

#include <gtest/gtest.h>

namespace {

PObject Session(uint64_t id, const char* status, uint64_t unfinished)
{
    PObject s;
    s["connection_id"] = uint64_t{1};
    s["session_id"] = id;
    s["unfinished_files"] = unfinished;
    s["status"] = status;
    return s;
}

PObject Worker(uint64_t session, const char* path, uint64_t progress, uint64_t total)
{
    PObject w;
    w["session_id"] = session;
    w["path"] = path;
    w["status"] = "downloading";
    w["progress"] = progress;
    w["total_size"] = total;
    return w;
}

// A list with no element comes as a null member.
PObject Reply(const std::vector<PObject>& sessions, const std::vector<PObject>& workers)
{
    PObject reply;
    // Naming a member is enough to create it as null; the asArray() calls below turn it into an
    // array once there is an element to add.
    reply["session_list"];
    reply["connection_list"];
    reply["worker_list"];
    for (const PObject& s : sessions)
        reply["session_list"].asArray().push_back(s);
    for (const PObject& w : workers)
        reply["worker_list"].asArray().push_back(w);
    reply["ack"] = "ok";
    return reply;
}

TEST(StatusReport, EachSessionShowsItsFilesAndTheBytesItsWorkersStillMove)
{
    PObject reply = Reply({Session(1, "syncing", 12), Session(2, "pause", 0)},
                          {Worker(1, "/big.bin", 1000, 4096), Worker(1, "/b", 0, 96)});
    PObject connection;
    connection["connection_id"] = uint64_t{1};
    connection["status"] = "connected";
    reply["connection_list"].asArray().push_back(connection);
    // Session 1 sums what is left of its two workers: (4096 - 1000) + (96 - 0) = 3192. Session 2
    // has no worker and shows 0.
    EXPECT_EQ(DescribeStatus(reply),
              "session 1 (connection 1): syncing, 12 files pending, 3192 bytes in transfer\n"
              "session 2 (connection 1): pause, 0 files pending, 0 bytes in transfer\n"
              "connection 1: connected\n"
              "worker: downloading session 1 /big.bin 1000 of 4096 bytes\n"
              "worker: downloading session 1 /b 0 of 96 bytes\n");
}

TEST(StatusReport, MissingMembersAreLeftOutAndAReplyWithoutListsShowsAsItCame)
{
    PObject sparse;
    sparse["session_list"].asArray().push_back(PObject());
    sparse["session_list"].asArray()[0]["session_id"] = uint64_t{4};
    // Connection, status and pending files vanish with their members, while the byte count stays,
    // since it is summed from workers and not read from the session.
    EXPECT_EQ(DescribeStatus(sparse), "session 4, 0 bytes in transfer\n");
    // Lists that are present but null get a sentence of their own, unlike the reply below, which
    // has no list members and is printed raw.
    EXPECT_EQ(DescribeStatus(Reply({}, {})), "status: no session, no connection, no busy worker\n");
    PObject ack;
    ack["ack"] = "ok";
    EXPECT_EQ(DescribeStatus(ack), "status: " + ack.toString().str() + "\n");
}

TEST(StatusReport, SettledMeansEverySessionUpToDateAndNoWorkerBusy)
{
    PObject no_lists;
    no_lists["ack"] = "ok";
    // The last row's session is up to date, so only its worker can make the answer false.
    const struct {
        const char* label;
        PObject reply;
        bool settled;
    } rows[] = {
        {"up to date", Reply({Session(1, "uptodate", 0), Session(2, "uptodate", 0)}, {}), true},
        {"no session yet", Reply({}, {}), false},
        {"a reply without lists", no_lists, false},
        {"one session syncing", Reply({Session(1, "uptodate", 0), Session(2, "syncing", 3)}, {}), false},
        {"a paused session", Reply({Session(1, "pause", 0)}, {}), false},
        {"a worker busy", Reply({Session(1, "uptodate", 0)}, {Worker(1, "/a", 1, 2)}), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsSettled(row.reply), row.settled) << row.label;
}

TEST(StatusReport, ANoticeShowsItsKindAndMembersWithErrorCodesSigned)
{
    PObject notice;
    notice["notify"] = "error";
    notice["session_id"] = uint64_t{3};
    notice["error_type"] = static_cast<int64_t>(-6);
    // The kind comes from "notify" and is not repeated; error_type precedes session_id although it
    // was set later.
    EXPECT_EQ(DescribeNotice(notice), "notice error: error_type=-6 session_id=3");
}

} // namespace
