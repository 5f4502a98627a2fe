#include "testserver/state-file.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fsync-probe.h"
#include "tests/support/temp-dir.h"
#include "testserver/change-log.h"
#include "testserver/resume-tokens.h"

namespace {

using dvtest::ReadFile;
using dvtest::TempDir;
using dvtest::WriteFile;
using Integer = PObject::integer_type;

PObject Entry(const PObject& value)
{
    PObject entry;
    entry["v"] = value;
    return entry;
}

// Opens the file at path and returns what it gave back, in order.
int Reopen(const std::string& path, std::vector<PObject>& restored, std::string& error)
{
    StateFile state;
    state.OnRestore("v", [&restored](const PObject& value, std::string&) {
        restored.push_back(value);
        return 0;
    });
    return state.Open(path, error);
}

uint64_t SizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Every kind of value comes back exactly as written, bytes a text form
// would bend included, in the order of the pieces.
TEST(StateFileTest, EntriesComeBackExactlyInTheOrderWritten)
{
    std::vector<PObject> values;
    values.emplace_back();
    values.emplace_back(static_cast<Integer>(0));
    values.emplace_back(UINT64_MAX);
    const char odd[] = "/a\0b\xff\xfe E9:;\n";
    values.emplace_back(ustring(std::string(odd, sizeof odd - 1)));
    values.emplace_back(ustring(""));
    PObject::binary_type binary;
    binary.offset = 3;
    binary.length = 9;
    binary.path = "/held data";
    values.emplace_back();
    values.back() = binary;
    PObject nested;
    nested["path"] = "/docs/a.txt";
    nested["file"]["hash"] = "9a0364b9e99bb480dd25e1f0284c8555";
    nested["group"].asArray().emplace_back(static_cast<Integer>(100));
    nested["group"].asArray().emplace_back();
    nested["empty map"].asMap();
    nested["empty array"].asArray();
    values.push_back(nested);

    TempDir dir;
    const std::string path = dir / "state";
    {
        StateFile state;
        std::string error;
        ASSERT_EQ(state.Open(path, error), 0) << error;
        for (size_t i = 0; i + 1 < values.size(); ++i)
            EXPECT_EQ(state.Write({Entry(values[i])}), i + 1);
        // Two entries, one piece.
        EXPECT_EQ(state.Write({Entry(values.back()), Entry(values[1])}), values.size());
        state.Sync(state.Written());
    }
    values.push_back(values[1]);
    std::vector<PObject> restored;
    std::string error;
    ASSERT_EQ(Reopen(path, restored, error), 0) << error;
    ASSERT_EQ(restored.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_TRUE(restored[i] == values[i]) << i << ": " << restored[i].toString().c_str();
}

// A last piece cut short at any byte, as by a kill in the middle of its
// write, is dropped, and what follows is written after the last whole one.
TEST(StateFileTest, ALastPieceCutShortIsDroppedAndTheFileGoesOnAfterTheWholeOnes)
{
    TempDir dir;
    const std::string path = dir / "state";
    uint64_t whole = 0;
    {
        StateFile state;
        std::string error;
        ASSERT_EQ(state.Open(path, error), 0) << error;
        state.Write({Entry("first")});
        state.Write({Entry("second"), Entry(static_cast<Integer>(2))});
        whole = SizeOf(path);
        state.Write({Entry("third, cut")});
    }
    const std::string bytes = ReadFile(path);
    ASSERT_GT(bytes.size(), whole);
    for (size_t cut = whole + 1; cut < bytes.size(); ++cut) {
        WriteFile(path, bytes.substr(0, cut));
        {
            std::vector<PObject> restored;
            std::string error;
            StateFile state;
            state.OnRestore("v", [&restored](const PObject& value, std::string&) {
                restored.push_back(value);
                return 0;
            });
            ASSERT_EQ(state.Open(path, error), 0) << "cut at " << cut << ": " << error;
            ASSERT_EQ(restored.size(), 3u) << "cut at " << cut;
            EXPECT_EQ(SizeOf(path), whole) << "cut at " << cut;
            state.Write({Entry("after")});
        }
        std::vector<PObject> restored;
        std::string error;
        ASSERT_EQ(Reopen(path, restored, error), 0) << error;
        ASSERT_EQ(restored.size(), 4u) << "cut at " << cut;
        EXPECT_EQ(restored[0].asString(), "first");
        EXPECT_EQ(restored[3].asString(), "after");
    }
}

// What cannot be taken back refuses the start rather than lose a later
// piece: a damaged piece before a whole one, an entry no part takes, an
// entry its part refuses.
TEST(StateFileTest, WhatCannotBeTakenBackRefusesTheOpen)
{
    TempDir dir;
    const std::string path = dir / "state";
    {
        StateFile state;
        std::string error;
        ASSERT_EQ(state.Open(path, error), 0) << error;
        state.Write({Entry("first piece")});
        state.Write({Entry("second piece")});
    }
    const std::string bytes = ReadFile(path);
    const size_t first = bytes.find("first piece");
    ASSERT_NE(first, std::string::npos);

    std::string damaged = bytes;
    damaged[first] = 'F';
    WriteFile(path, damaged);
    std::vector<PObject> restored;
    std::string error;
    EXPECT_EQ(Reopen(path, restored, error), -1);
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(path), damaged) << "nothing is dropped";

    WriteFile(path, bytes);
    StateFile unknown;
    EXPECT_EQ(unknown.Open(path, error), -1);
    EXPECT_NE(error.find("no known kind"), std::string::npos) << error;

    StateFile refusing;
    refusing.OnRestore("v", [](const PObject&, std::string& why) {
        why = "not mine";
        return -1;
    });
    EXPECT_EQ(refusing.Open(path, error), -1);
    EXPECT_NE(error.find("not mine"), std::string::npos) << error;
}

// A state never opened keeps nothing and costs nothing.
// A download's token and pin cost no sync of the state: a killed server
// still finds them (the bytes were written), and losing the last ones to a
// stopped machine costs a client only a transfer started again.
TEST(StateFileTest, ResumeTokensAndPinsAreKeptWithoutASync)
{
    TempDir dir;
    const std::string path = dir / "state";
    std::string token;
    {
        StateFile state;
        ResumeTokens tokens(state);
        std::string error;
        ASSERT_EQ(state.Open(path, error), 0) << error;
        dvtest::FsyncProbe probe;
        token = tokens.Issue(7);
        ResumeTokens::Pinned pinned;
        pinned.path = "/a.txt";
        pinned.data = "/store/content";
        tokens.Pin(token, pinned);
        EXPECT_TRUE(probe.Synced().empty());
    }
    StateFile state;
    ResumeTokens tokens(state);
    std::string error;
    ASSERT_EQ(state.Open(path, error), 0) << error;
    ResumeTokens::Pinned found;
    ASSERT_EQ(tokens.Find(token, 7, found), ResumeTokens::State::kPinned);
    EXPECT_EQ(found.path, "/a.txt");
    EXPECT_EQ(found.data, "/store/content");
    EXPECT_EQ(tokens.Find(token, 8, found), ResumeTokens::State::kUnknown);
}

TEST(StateFileTest, AStateNeverOpenedKeepsNothing)
{
    StateFile state;
    EXPECT_FALSE(state.IsOpen());
    EXPECT_EQ(state.Write({Entry("lost")}), 0u);
    state.Sync(1);
    EXPECT_EQ(state.Written(), 0u);
}

// Writers on many threads at once, single changes and batches of several,
// with readers meanwhile: the log opened again on the state is the same
// log, every change under its sync id, and no batch is found in part.
TEST(StateFileTest, ALogWrittenFromManyThreadsComesBackWhole)
{
    TempDir dir;
    const std::string path = dir / "state";
    PObject pulled;
    std::vector<ChangeLog::Entry> tree;
    {
        StateFile state;
        ChangeLog log;
        log.KeepIn(state);
        std::string error;
        ASSERT_EQ(state.Open(path, error), 0) << error;
        std::atomic<bool> writing{true};
        std::thread reader([&] {
            ChangeLog::PullQuery query;
            query.view_id = 7;
            while (writing)
                log.Pull(query);
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < 100; ++i) {
                    PObject record;
                    record["path"] = "/t" + std::to_string(t) + "/" + std::to_string(i);
                    if (i % 10 != 0) {
                        log.Append(7, record);
                        continue;
                    }
                    // Both records or neither.
                    ChangeLog::Batch batch(log);
                    log.Append(7, record);
                    record["is_removed"] = static_cast<Integer>(1);
                    log.Append(7, record);
                }
            });
        for (std::thread& w : writers)
            w.join();
        writing = false;
        reader.join();
        ChangeLog::PullQuery query;
        query.view_id = 7;
        pulled = log.Pull(query);
        tree = log.Tree();
        EXPECT_EQ(log.LastSyncId(7), 1u + 4 * 110);
    }
    StateFile state;
    ChangeLog log;
    log.KeepIn(state);
    std::string error;
    ASSERT_EQ(state.Open(path, error), 0) << error;
    EXPECT_EQ(log.LastSyncId(7), 1u + 4 * 110);
    ChangeLog::PullQuery query;
    query.view_id = 7;
    EXPECT_TRUE(log.Pull(query) == pulled);
    const std::vector<ChangeLog::Entry> again = log.Tree();
    ASSERT_EQ(again.size(), tree.size());
    for (size_t i = 0; i < tree.size(); ++i)
        EXPECT_TRUE(again[i].record == tree[i].record) << again[i].record.toString().c_str();
}

} // namespace
