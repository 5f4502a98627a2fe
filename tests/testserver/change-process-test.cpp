#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/server-protocol/server-protocol.h"
#include "lib/util/hash-md5.h"
#include "tests/lib/server-protocol/proto-test-support.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace {

using dvtest::Client;
using dvtest::ReplaceFile;
using dvtest::ReplyError;
using dvtest::ServerProcess;

using Integer = PObject::integer_type;

// Long enough for any wait of a loaded machine; a hold that should have
// ended at once shows as a client time-out instead of a hang.
constexpr int kPatience = 30;

struct Subscription {
    uint64_t view_id;
    uint64_t sync_id;
};

// The requests as the daemon builds them.
PObject PullRequest(uint64_t view_id, uint64_t sync_id, const std::string& path = "/", bool recursive = true)
{
    PObject request;
    InitRequest(request, "pull_event");
    request["sync_id"] = static_cast<Integer>(sync_id);
    request["session"] = dvtest::kSessionToken;
    request["path"] = path;
    request["view_id"] = static_cast<Integer>(view_id);
    request["node_id"] = static_cast<Integer>(0);
    request["recursive"] = recursive;
    for (const char* member : {"file", "mtime", "exec_bit"}) {
        request[member]["offset"] = static_cast<Integer>(0);
    }
    return request;
}

PObject LongPollRequest(const std::vector<Subscription>& subscriptions, uint64_t timeout = 400)
{
    PObject request;
    InitRequest(request, "long_poll");
    request["session"] = dvtest::kSessionToken;
    request["timeout"] = static_cast<Integer>(timeout);
    PObject::array_type& subscribe = request["subscribe"].asArray();
    for (const Subscription& s : subscriptions) {
        PObject element;
        element["sync_id"] = static_cast<Integer>(s.sync_id);
        element["path"] = "/";
        element["view_id"] = static_cast<Integer>(s.view_id);
        element["node_id"] = static_cast<Integer>(0);
        element["recursive"] = static_cast<Integer>(1);
        subscribe.push_back(element);
    }
    return request;
}

PObject ProfileRequest(uint64_t view_id)
{
    PObject request;
    InitRequest(request, "get_profile");
    request["session"] = dvtest::kSessionToken;
    request["view_id"] = static_cast<Integer>(view_id);
    return request;
}

std::vector<std::string> Paths(const PObject& reply)
{
    std::vector<std::string> paths;
    for (const PObject& record : reply["event_list"].asArray()) {
        paths.push_back(record["path"].asString().str());
    }
    return paths;
}

std::vector<uint64_t> Ids(const PObject& reply, const char* member)
{
    std::vector<uint64_t> ids;
    for (const PObject& record : reply["event_list"].asArray()) {
        ids.push_back(record[member].asUInt64());
    }
    return ids;
}

std::vector<uint64_t> Changes(const PObject& reply)
{
    std::vector<uint64_t> views;
    for (const PObject& view : reply["changes"].asArray()) {
        views.push_back(view.asUInt64());
    }
    return views;
}

// A server with a change journal, a fault script and a request log in a
// folder of its own.
class ChangeProcessTest : public ::testing::Test {
protected:
    ChangeProcessTest() { dvtest::WriteFile(Script(), ""); }

    std::string Journal() const { return m_dir / "changes"; }
    std::string Script() const { return m_dir / "faults"; }
    std::vector<std::string> Log() const { return dvtest::Lines(dvtest::ReadFile(m_dir / "requests")); }

    std::vector<std::string> Options(std::vector<std::string> more = {}) const
    {
        std::vector<std::string> options = {"--port",   "0",      "--changes",     Journal(),
                                            "--script", Script(), "--request-log", m_dir / "requests"};
        options.insert(options.end(), more.begin(), more.end());
        return options;
    }

    // Appends lines to the journal the way a test feeds a running server.
    void Append(const std::vector<std::string>& lines) const
    {
        std::string text;
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        dvtest::AppendFile(Journal(), text);
    }

    // Waits until the request log holds count requests named so.
    bool WaitForRequests(const std::string& name, size_t count) const
    {
        for (int i = 0; i < kPatience * 20; ++i) {
            size_t seen = 0;
            for (const std::string& line : Log()) {
                seen += line.find(" name=" + name + " ") != std::string::npos ? 1 : 0;
            }
            if (seen >= count) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A client past "connect".
    std::unique_ptr<Client> Connected(const ServerProcess& server) const
    {
        auto client = std::make_unique<Client>(server.port(), kPatience);
        PObject reply;
        EXPECT_EQ(client->Connect(reply), 0);
        EXPECT_EQ(ReplyError(reply), 0);
        return client;
    }

    dvtest::TempDir m_dir;
};

// One view with folders, a path changed twice and hostile paths, and a
// second view: each pull sees the changes newer than its sync id below its
// folder, re-rooted, in sync-id order, each path once with its latest change.
// Each view's log starts with its root folder's record.
TEST_F(ChangeProcessTest, PullReportsEachPathsLatestChangeBelowTheFolder)
{
    Append({
        R"({"view_id": 7, "change": {"path": "/docs", "is_dir": true}})",
        R"({"view_id": 7, "change": {"path": "/docs/a.txt", "file": {"hash": "h1", "size": 3}}})",
        R"({"view_id": 7, "change": {"path": "/docs/sub/b.txt", "mtime": {"mtime": 1700000000}}})",
        R"({"view_id": 8, "change": {"path": "/other"}})",
        R"({"view_id": 7, "change": {"path": "/top.txt", "is_removed": true, "sync_id": 99}})",
        R"({"view_id": 7, "change": {"path": "/docs/a.txt", "file": {"hash": "h2", "size": 4}}})",
        R"({"view_id": 7, "change": {"path": "/docs/../../etc/passwd"}})",
        R"({"view_id": 7, "change": {"path": "/docs/x\u0000y", "max_id": 1234}})",
        R"({"view_id": 7, "change": {"path": "relative/c"}})",
    });
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const auto client = Connected(server);

    // The server sends "/docs/x\0y" whole; the client's reader ends a text
    // at its first NUL.
    struct Case {
        const char* name;
        PObject request;
        std::vector<std::string> paths;
        std::vector<uint64_t> ids;
        uint64_t next;
    };
    const Case cases[] = {
        {"whole view, as written",
         PullRequest(7, 0),
         {"/", "/docs", "/docs/sub/b.txt", "/top.txt", "/docs/a.txt", "/docs/../../etc/passwd", "/docs/x",
          "relative/c"},
         {1, 2, 4, 5, 6, 7, 8, 9},
         9},
        {"folder, re-rooted",
         PullRequest(7, 0, "/docs"),
         {"/", "/sub/b.txt", "/a.txt", "/../../etc/passwd", "/x"},
         {2, 4, 6, 7, 8},
         9},
        {"trailing slash", PullRequest(7, 5, "/docs/"), {"/a.txt", "/../../etc/passwd", "/x"}, {6, 7, 8}, 9},
        {"direct children only", PullRequest(7, 0, "/docs", false), {"/a.txt", "/x"}, {6, 8}, 9},
        {"newer than the sync id", PullRequest(7, 7, "/docs"), {"/x"}, {8}, 9},
        {"nothing newer", PullRequest(7, 9), {}, {}, 9},
        {"ahead of the server", PullRequest(7, 20), {}, {}, 20},
        {"nothing below the folder", PullRequest(7, 0, "/missing"), {}, {}, 9},
        {"another view", PullRequest(8, 0), {"/", "/other"}, {1, 2}, 2},
        {"unknown view", PullRequest(9, 3), {}, {}, 3},
    };
    for (const Case& c : cases) {
        PObject reply;
        ASSERT_EQ(client->Request(SCMD_EVT_PULL, c.request, reply), 0) << c.name;
        EXPECT_EQ(ReplyError(reply), 0) << c.name;
        EXPECT_EQ(Paths(reply), c.paths) << c.name;
        EXPECT_EQ(Ids(reply, "sync_id"), c.ids) << c.name;
        EXPECT_EQ(reply["next_sync_id"].asUInt64(), c.next) << c.name;
        EXPECT_TRUE(reply["profile_list"].isArray()) << c.name;
        EXPECT_EQ(reply["alive"].asUInt32(), 30u) << c.name;
    }

    // The record's own fields go out as written; a folder's max_id is the
    // newest sync id at or below it, a file's its own, one given is kept.
    PObject reply;
    ASSERT_EQ(client->Request(SCMD_EVT_PULL, PullRequest(7, 0), reply), 0);
    const PObject::array_type& events = reply["event_list"].asArray();
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0]["is_dir"].asUInt64(), 1u);
    EXPECT_EQ(events[0]["max_id"].asUInt64(), 8u) << "\"relative/c\" is below no folder";
    EXPECT_EQ(events[1]["is_dir"].asUInt64(), 1u);
    EXPECT_EQ(events[1]["max_id"].asUInt64(), 8u);
    EXPECT_EQ(events[2]["mtime"]["mtime"].asUInt32(), 1700000000u);
    EXPECT_EQ(events[2]["max_id"].asUInt64(), 4u);
    EXPECT_EQ(events[3]["is_removed"].asUInt64(), 1u);
    EXPECT_EQ(events[3]["sync_id"].asUInt64(), 5u) << "the log, not the journal, gives sync ids";
    EXPECT_EQ(events[4]["file"]["hash"].asString(), "h2");
    EXPECT_EQ(events[4]["file"]["size"].asUInt64(), 4u);
    EXPECT_EQ(events[6]["max_id"].asUInt64(), 1234u);
    EXPECT_EQ(events[1].asMap().size(), 4u) << events[1].toString().c_str();
}

// Lines appended while the server runs are applied once whole; the
// "pull_event" pages through them at most --batch at a time until the
// reply names the sync id asked for again.
TEST_F(ChangeProcessTest, FollowedJournalPagesThroughBatches)
{
    ServerProcess server(Options({"--batch", "2"}));
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const auto client = Connected(server);
    PObject reply;
    ASSERT_EQ(client->Request(SCMD_EVT_PULL, PullRequest(7, 0), reply), 0);
    EXPECT_EQ(reply["next_sync_id"].asUInt64(), 0u);
    EXPECT_TRUE(reply["event_list"].asArray().empty());

    std::vector<std::string> lines;
    for (int i = 1; i <= 5; ++i) {
        lines.push_back(R"({"view_id": 7, "change": {"path": "/f)" + std::to_string(i) + R"("}})");
    }
    // A line without its newline yet is not applied.
    lines.push_back("# the files are there");
    Append(lines);
    dvtest::AppendFile(Journal(), R"({"view_id": 7, "change": {"path": "/late"}})");

    bool seen = false;
    for (int i = 0; i < kPatience * 20 && !seen; ++i) {
        ASSERT_EQ(client->Request(SCMD_EVT_PULL, PullRequest(7, 4), reply), 0);
        seen = reply["next_sync_id"].asUInt64() == 6;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(seen) << reply.toString().c_str();

    std::vector<uint64_t> asked;
    std::vector<std::string> paths;
    uint64_t sync_id = 0;
    for (int pass = 0; pass < 10; ++pass) {
        asked.push_back(sync_id);
        ASSERT_EQ(client->Request(SCMD_EVT_PULL, PullRequest(7, sync_id), reply), 0);
        EXPECT_LE(reply["event_list"].asArray().size(), 2u);
        for (const std::string& p : Paths(reply)) {
            paths.push_back(p);
        }
        if (reply["next_sync_id"].asUInt64() == sync_id) {
            break;
        }
        sync_id = reply["next_sync_id"].asUInt64();
    }
    EXPECT_EQ(asked, (std::vector<uint64_t>{0, 2, 4, 6}));
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/f1", "/f2", "/f3", "/f4", "/f5"}));

    dvtest::AppendFile(Journal(), "\n");
    seen = false;
    for (int i = 0; i < kPatience * 20 && !seen; ++i) {
        ASSERT_EQ(client->Request(SCMD_EVT_PULL, PullRequest(7, 6), reply), 0);
        seen = Paths(reply) == std::vector<std::string>{"/late"};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(seen) << reply.toString().c_str();
    EXPECT_EQ(server.Stderr().find("WARNING"), std::string::npos) << server.Stderr();
}

// The user's attributes and the profile hashes ride on every pull; the
// profile files come back from "get_profile" as received files, in order.
TEST_F(ChangeProcessTest, PullCarriesUserAndProfilesAndGetProfileSendsTheFiles)
{
    const std::vector<std::string> profiles = {R"({"file": {"ext": ["tmp"]}})", "", R"({"name": "x\ny"})"};
    Append({
        R"({"view_id": 7, "user": {"is_admin": true, "uid": 1026, "group": [100, 101]}})",
        R"({"view_id": 7, "profiles": ["{\"file\": {\"ext\": [\"tmp\"]}}", "", "{\"name\": \"x\\ny\"}", {"size": 1}]})",
        R"({"view_id": 8, "user": {"uid": 5}})",
    });
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const auto client = Connected(server);

    PObject reply;
    ASSERT_EQ(client->Request(SCMD_EVT_PULL, PullRequest(7, 0), reply), 0);
    EXPECT_EQ(reply["is_admin"].asUInt64(), 1u);
    EXPECT_EQ(reply["uid"].asUInt32(), 1026u);
    ASSERT_EQ(reply["group"].asArray().size(), 2u);
    EXPECT_EQ(reply["group"][1].asUInt32(), 101u);
    const PObject::array_type& hashes = reply["profile_list"].asArray();
    ASSERT_EQ(hashes.size(), 4u);
    for (size_t i = 0; i < profiles.size(); ++i) {
        EXPECT_EQ(hashes[i]["hash"].asString().str(), HashMD5(profiles[i])) << i;
    }
    EXPECT_EQ(hashes[3]["hash"].asString().size(), 32u);

    dvtest::TempDir received;
    client->stream.SetDefaultRecvLocation(received.path());
    ASSERT_EQ(client->Request(SCMD_GET_PROFILE, ProfileRequest(7), reply), 0);
    EXPECT_EQ(ReplyError(reply), 0);
    const PObject::array_type& files = reply["profile_list"].asArray();
    ASSERT_EQ(files.size(), 4u) << reply.toString().c_str();
    for (size_t i = 0; i < profiles.size(); ++i) {
        ASSERT_TRUE(files[i]["file"].isBinary()) << i;
        EXPECT_EQ(dvtest::ReadFile(files[i]["file"].asBinary().path.str()), profiles[i]) << i;
    }
    // A broken profile goes out as written: here an element without a file.
    EXPECT_FALSE(files[3].hasMember("file"));
    EXPECT_EQ(files[3]["size"].asUInt64(), 1u);

    // Later lines replace what they name and leave the rest.
    Append({R"({"view_id": 7, "user": {"group": null, "uid": 0}})", R"({"view_id": 7, "profiles": []})"});
    bool replaced = false;
    for (int i = 0; i < kPatience * 20 && !replaced; ++i) {
        ASSERT_EQ(client->Request(SCMD_EVT_PULL, PullRequest(7, 0), reply), 0);
        replaced = reply["profile_list"].asArray().empty();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(replaced) << reply.toString().c_str();
    EXPECT_FALSE(reply.hasMember("group"));
    EXPECT_EQ(reply["is_admin"].asUInt64(), 1u);
    EXPECT_TRUE(reply.hasMember("uid"));
    EXPECT_EQ(reply["uid"].asUInt32(), 0u);
    ASSERT_EQ(client->Request(SCMD_GET_PROFILE, ProfileRequest(7), reply), 0);
    EXPECT_TRUE(reply["profile_list"].isArray());
    EXPECT_TRUE(reply["profile_list"].asArray().empty());
    ASSERT_EQ(client->Request(SCMD_EVT_PULL, PullRequest(8, 0), reply), 0);
    EXPECT_EQ(reply["uid"].asUInt32(), 5u);
    EXPECT_FALSE(reply.hasMember("is_admin"));
}

// A poll naming a view with newer changes is answered at once, each such
// view once; one that names only views the client has caught up with is
// held the lesser of its timeout and the server's hold, then answered empty.
TEST_F(ChangeProcessTest, LongPollAnswersBehindViewsAtOnceAndOthersAfterTheHold)
{
    Append({
        R"({"view_id": 7, "change": {"path": "/a"}})",
        R"({"view_id": 7, "change": {"path": "/b"}})",
        R"({"view_id": 8, "change": {"path": "/c"}})",
    });
    ServerProcess server(Options({"--long-poll-hold", "1", "--long-poll-keepalive", "0"}));
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const auto client = Connected(server);

    PObject reply;
    ASSERT_EQ(client->Request(SCMD_LONG_POLLING, LongPollRequest({{9, 0}, {8, 0}, {7, 1}, {8, 0}}), reply),
              0);
    EXPECT_EQ(Changes(reply), (std::vector<uint64_t>{8, 7}));
    EXPECT_EQ(reply["alive"].asUInt32(), 30u);

    ASSERT_EQ(client->Request(SCMD_LONG_POLLING, LongPollRequest({{7, 3}, {8, 2}, {9, 0}}), reply), 0);
    ASSERT_TRUE(reply["changes"].isArray()) << reply.toString().c_str();
    EXPECT_TRUE(reply["changes"].asArray().empty());

    // The request's own timeout, shorter than the server's hold.
    ServerProcess patient(Options({"--long-poll-hold", "3600"}));
    ASSERT_NE(patient.port(), 0) << patient.Stderr();
    const auto other = Connected(patient);
    ASSERT_EQ(other->Request(SCMD_LONG_POLLING, LongPollRequest({{7, 3}}, 1), reply), 0);
    ASSERT_TRUE(reply["changes"].isArray()) << reply.toString().c_str();
    EXPECT_TRUE(reply["changes"].asArray().empty());
}

// Whatever a journal line changes of a view, a change, the user's
// attributes or the profiles, ends the polls held for that view, and only
// those; a hold sends keep-alive messages meanwhile.
TEST_F(ChangeProcessTest, ChangeArrivingEndsTheHoldOfItsView)
{
    Append({R"({"view_id": 7, "change": {"path": "/a"}})"});
    ServerProcess server(Options({"--long-poll-hold", "3600", "--long-poll-keepalive", "1"}));
    ASSERT_NE(server.port(), 0) << server.Stderr();

    // A line applied between the request's arrival and the start of its
    // hold would be missed; a line that changes no sync id is written again
    // until the poll answers (a change is caught either way).
    const char* const lines[] = {
        R"({"view_id": 7, "user": {"group": [4]}})",
        R"({"view_id": 7, "profiles": ["{}"]})",
        R"({"view_id": 7, "change": {"path": "/b"}})",
    };
    size_t polls = 0;
    for (const char* line : lines) {
        const auto client = Connected(server);
        const auto bystander = Connected(server);
        PObject reply;
        PObject quiet;
        int result = -100;
        int quiet_result = -100;
        std::atomic<bool> answered{false};
        std::thread poll([&] {
            result = client->Request(SCMD_LONG_POLLING, LongPollRequest({{8, 0}, {7, 2}}), reply);
            answered = true;
        });
        std::thread other([&] {
            quiet_result = bystander->Request(SCMD_LONG_POLLING, LongPollRequest({{8, 0}}, 3), quiet);
        });
        polls += 2;
        EXPECT_TRUE(WaitForRequests("long_poll", polls));
        for (int i = 0; i < kPatience * 20 && !answered; ++i) {
            if (i % 20 == 0 && (i == 0 || line != lines[2])) {
                Append({line});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        poll.join();
        other.join();
        EXPECT_EQ(result, 0) << line;
        EXPECT_EQ(Changes(reply), std::vector<uint64_t>{7}) << line;
        EXPECT_EQ(quiet_result, 0) << line;
        ASSERT_TRUE(quiet["changes"].isArray()) << line << quiet.toString().c_str();
        EXPECT_TRUE(quiet["changes"].asArray().empty()) << line;
    }

    // Three seconds held, a keep-alive every second: the reader skipped some.
    dvtest::ProtoLogCapture log;
    const auto client = Connected(server);
    PObject reply;
    ASSERT_EQ(client->Request(SCMD_LONG_POLLING, LongPollRequest({{7, 3}}, 3), reply), 0);
    EXPECT_TRUE(reply["changes"].isArray());
    EXPECT_TRUE(reply["changes"].asArray().empty());
    EXPECT_NE(log.Text().find("Get channel keepalive message."), std::string::npos);
}

// A client that hangs up on a held poll frees the connection at once: with
// room for one connection only, the next client is served, and the server
// says nothing of it.
TEST_F(ChangeProcessTest, HangUpEndsTheHoldQuietly)
{
    ServerProcess server(Options({"--long-poll-hold", "3600", "--max-connections", "1"}));
    ASSERT_NE(server.port(), 0) << server.Stderr();
    {
        const auto client = Connected(server);
        ASSERT_EQ(ProtoWriteHeader(client->ch, 0, SCMD_LONG_POLLING), 0);
        ASSERT_EQ(client->stream.Send(client->ch, LongPollRequest({{7, 0}})), 0);
        ASSERT_TRUE(WaitForRequests("long_poll", 1));
    }
    bool served = false;
    for (int i = 0; i < kPatience * 10 && !served; ++i) {
        Client next(server.port(), kPatience);
        PObject reply;
        served = next.Request(SCMD_EVT_PULL, PullRequest(7, 0), reply) == 0;
        if (!served) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(server.Stop(), 0);
    const std::string stderr_text = server.Stderr();
    EXPECT_EQ(stderr_text.find("long"), std::string::npos) << stderr_text;
    EXPECT_EQ(stderr_text.find("could not"), std::string::npos) << stderr_text;
}

struct FaultRow {
    const char* script;
    PObject (*request)();
    unsigned char command;
    int result;
    int error;
    const char* dropped = nullptr;
};

PObject Pull()
{
    return PullRequest(7, 0);
}
PObject Profiles()
{
    return ProfileRequest(7);
}
PObject Poll()
{
    return LongPollRequest({{7, 5}});
}

// The fault rules reach the new requests as they reach the others.
TEST_F(ChangeProcessTest, FaultsApplyToTheChangeRequests)
{
    const FaultRow rows[] = {
        {"command=pull_event error=-18", Pull, SCMD_EVT_PULL, 0, ERR_VIEW},
        {"command=pull_event cut_after=10", Pull, SCMD_EVT_PULL, ERR_IO, 0},
        {"command=get_profile error=-7", Profiles, SCMD_GET_PROFILE, 0, ERR_SERVER},
        {"command=get_profile keepalive=2 cut_after=42", Profiles, SCMD_GET_PROFILE, ERR_IO, 0},
        {"command=long_poll error=-6", Poll, SCMD_LONG_POLLING, 0, ERR_AUTH},
        {"command=long_poll keepalive=1 delay_ms=50", Poll, SCMD_LONG_POLLING, 0, 0},
        {"command=long_poll drop=changes", Poll, SCMD_LONG_POLLING, 0, 0, "changes"},
        {"command=pull_event drop=next_sync_id,event_list", Pull, SCMD_EVT_PULL, 0, 0, "next_sync_id"},
        {"command=get_profile error=-7 drop=error", Profiles, SCMD_GET_PROFILE, 0, 0, "profile_list"},
    };
    Append({R"({"view_id": 7, "profiles": ["{}"]})"});
    ServerProcess server(Options({"--long-poll-hold", "0"}));
    ASSERT_NE(server.port(), 0) << server.Stderr();
    for (const FaultRow& row : rows) {
        ReplaceFile(Script(), std::string(row.script) + "\n");
        const auto client = Connected(server);
        dvtest::TempDir received;
        client->stream.SetDefaultRecvLocation(received.path());
        PObject reply;
        EXPECT_EQ(client->Request(row.command, row.request(), reply), row.result) << row.script;
        if (row.result == 0) {
            EXPECT_EQ(ReplyError(reply), row.error) << row.script;
            EXPECT_TRUE(reply.hasMember("alive")) << row.script;
        }
        if (row.dropped != nullptr) {
            EXPECT_FALSE(reply.hasMember(row.dropped)) << row.script;
        }
    }

    // What "connect" reports, and the keep-alive time any reply grants.
    ReplaceFile(Script(), "command=connect times=1 build=3399\ncommand=pull_event alive=0 times=1\n"
                          "command=pull_event alive=none\n");
    Client client(server.port(), kPatience);
    PObject reply;
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(reply["server"]["package_version"]["build"].asUInt32(), 3399u);
    ASSERT_EQ(client.Connect(reply), 0);
    EXPECT_EQ(reply["server"]["package_version"]["build"].asUInt32(), 3501u);
    ASSERT_EQ(client.Request(SCMD_EVT_PULL, Pull(), reply), 0);
    ASSERT_TRUE(reply.hasMember("alive"));
    EXPECT_EQ(reply["alive"].asUInt32(), 0u);
    ASSERT_EQ(client.Request(SCMD_EVT_PULL, Pull(), reply), 0);
    EXPECT_FALSE(reply.hasMember("alive"));
    EXPECT_TRUE(reply.hasMember("next_sync_id"));
}

// Each connection keeps its number in the request log, and each line the
// moment its request arrived.
TEST_F(ChangeProcessTest, RequestLogNumbersConnectionsAndStampsRequests)
{
    ServerProcess server(Options());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const auto now_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const long long before = now_ms();
    {
        const auto first = Connected(server);
        const auto second = Connected(server);
        PObject reply;
        ASSERT_EQ(first->Request(SCMD_EVT_PULL, PullRequest(7, 0), reply), 0);
        ASSERT_EQ(second->Request(SCMD_EVT_PULL, PullRequest(7, 0), reply), 0);
    }
    const long long after = now_ms();
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 4u);
    const char* const expected[] = {
        "plain command=14 name=connect conn=1 ms=", "plain command=14 name=connect conn=2 ms=",
        "plain command=6 name=pull_event conn=1 ms=", "plain command=6 name=pull_event conn=2 ms="};
    long long previous = before;
    for (size_t i = 0; i < log.size(); ++i) {
        const std::string prefix = expected[i];
        ASSERT_EQ(log[i].rfind(prefix, 0), 0u) << log[i];
        const long long ms = std::stoll(log[i].substr(prefix.size()));
        EXPECT_GE(ms, previous) << log[i];
        EXPECT_LE(ms, after) << log[i];
        previous = ms;
        EXPECT_NE(log[i].find(" request={"), std::string::npos) << log[i];
    }
}

// A journal line that does not apply fails the start and says where.
TEST_F(ChangeProcessTest, BadJournalFailsTheStartWithItsLine)
{
    Append({R"({"view_id": 7, "change": {"path": "/a"}})", "", R"({"view_id": 7, "change": {"size": 1.5}})"});
    ServerProcess server(Options());
    EXPECT_EQ(server.port(), 0);
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Stderr().find(Journal() + " line 3: numbers must be integers"), std::string::npos)
        << server.Stderr();
}

// The certificates of the test support, served by --cert and --key, as a
// client that verifies the chain and the name localhost meets them.
TEST_F(ChangeProcessTest, TestCertificatesServeEachTlsOutcome)
{
    const dvtest::TestCertificates& certs = dvtest::Certs();
    struct Case {
        std::string cert;
        std::string key;
        bool accepted;
    };
    const Case cases[] = {
        {certs.serverCert(), certs.serverKey(), true},
        {certs.elsewhereCert(), certs.elsewhereKey(), false},
        {certs.selfCert(), certs.selfKey(), false},
    };
    Channel::SetVerifyCAPath(ustring(certs.ca()));
    Append({R"({"view_id": 7, "profiles": ["{\"a\": 1}"]})"});
    for (const Case& c : cases) {
        ServerProcess server(Options({"--cert", c.cert, "--key", c.key}));
        ASSERT_NE(server.port(), 0) << server.Stderr();
        Client client(server.port(), kPatience);
        PObject reply;
        PObject request;
        InitRequest(request, "encrypt_channel");
        ASSERT_EQ(client.Request(SCMD_REQUEST_SSL_2, request, reply), 0) << c.cert;
        client.ch.SetSSLHostname("localhost");
        const bool accepted = client.ch.ConvertToSSLChannel(false) == 0;
        EXPECT_EQ(accepted, c.accepted) << c.cert;
        if (!accepted) {
            continue;
        }
        // Files travel inside TLS as well.
        ASSERT_EQ(client.Connect(reply), 0);
        dvtest::TempDir received;
        client.stream.SetDefaultRecvLocation(received.path());
        ASSERT_EQ(client.Request(SCMD_GET_PROFILE, ProfileRequest(7), reply), 0);
        ASSERT_EQ(reply["profile_list"].asArray().size(), 1u) << reply.toString().c_str();
        EXPECT_EQ(dvtest::ReadFile(reply["profile_list"][0]["file"].asBinary().path.str()), "{\"a\": 1}");
        EXPECT_EQ(Log().back().rfind("tls command=31 name=get_profile ", 0), 0u) << Log().back();
    }
}

} // namespace
