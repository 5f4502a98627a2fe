/*
 * Checks how DownloadRequest sorts a server change into what is already held and what must be
 * fetched. Prepare() fills one object from the event and from local sources, and
 * GetUnsatisfiedAttributes() then returns 0 if that object is enough or 1 with the missing parts
 * listed. The tests vary the file on disk, the base record and the recycle bin to steer each
 * attribute towards a local value, a reference to the base or a plain value. The last test looks
 * at the request body itself.
 */
#include "client/core/handlers/internal/download-request.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "tests/client/core/handlers/download-fixture.h"

namespace {

using dvtest::ReadFile;
using dvtest::WriteFile;

class DownloadRequestTest : public dvtest::DownloadFixture {
protected:
    // A server event for a file of content, time and exec bit.
    Event FileEvent(const std::string& path, const std::string& content, uint32_t time, uint32_t exec_bit)
    {
        // The digest is computed from a file, so the content is first written to a scratch file
        // outside the synced path.
        const std::string probe = dir / "probe";
        WriteFile(probe, content);
        Use(path);
        Event event = context.GetEvent();
        event.m_data_size = content.size();
        event.m_data_hash = Md4(probe).c_str();
        event.m_time = time;
        event.m_exec_bit = exec_bit;
        event.m_max_id = 21;
        event.m_privilege.unix_mode = {1026, 100, 0644};
        event.m_privilege.quil_acl.quil_acl = "acl";
        // The event above is a changed copy, so it has to be put back into the context; it is also
        // returned for tests that pass it on directly.
        context.SetEvent(event);
        return event;
    }

    void Touch(const std::string& path, uint32_t time)
    {
        const struct utimbuf times = {static_cast<time_t>(time), static_cast<time_t>(time)};
        // A failed ASSERT here only leaves this helper; the calling test goes on.
        ASSERT_EQ(::utime(Full(path).c_str(), &times), 0);
    }

    // Both steps write into the same object, event first. The File is made anew on each call, so a
    // test may change the disk between two calls. Passing false leaves out the owner, ACL and
    // share records.
    PObject Prepare(bool with_privileges = true)
    {
        DownloadRequest request(handler, with_privileges);
        PObject prepared;
        const File local(context.GetFullPath());
        request.PrepareDownloadResponseFromEvent(local, prepared);
        request.PrepareDownloadResponseFromLocal(local, prepared);
        return prepared;
    }
};

TEST_F(DownloadRequestTest, WhatTheLocalFileHasIsReferredToLocally)
{
    WriteFile(Full("/a"), "content");
    // Set after the write, which would otherwise leave the current time on the file.
    Touch("/a", 1000);
    ASSERT_EQ(::chmod(Full("/a").c_str(), 0755), 0);
    FileEvent("/a", "content", 1000, 1);
    const PObject prepared = Prepare();
    EXPECT_TRUE(prepared["file"]["refer_local"].asBool());
    EXPECT_TRUE(prepared["mtime"]["refer_local"].asBool());
    EXPECT_EQ(prepared["mtime"]["mtime"].asUInt32(), 1000u);
    EXPECT_TRUE(prepared["exec_bit"]["refer_local"].asBool());
    EXPECT_EQ(prepared["sync_id"].asUInt64(), 20u);
    EXPECT_EQ(prepared["max_id"].asUInt64(), 21u);
    EXPECT_EQ(prepared["path"].asString(), "/a");
    EXPECT_TRUE(prepared["unix_perm"]["refer_local"].asBool());
    EXPECT_EQ(prepared["unix_perm"]["uid"].asUInt32(), 1026u);
    EXPECT_EQ(prepared["quillmar_acl"]["acl"].asString(), "acl");
    EXPECT_TRUE(prepared["share_priv"]["refer_local"].asBool());
    PObject missing;
    // 0 says that no request is needed: content, time and exec bit were all found in the local
    // file.
    EXPECT_EQ(DownloadRequest::GetUnsatisfiedAttributes(prepared, missing), 0);

    // Servers of old builds get no privilege records.
    const PObject old_server = Prepare(false);
    EXPECT_FALSE(old_server.hasMember("unix_perm"));
    EXPECT_FALSE(old_server.hasMember("quillmar_acl"));
    EXPECT_FALSE(old_server.hasMember("share_priv"));
}

TEST_F(DownloadRequestTest, OtherwiseTheBaseIsReferredToOrTheValueSent)
{
    // Nothing on disk fits the event: other content, time 900 instead of 1000 and no exec bit. The
    // base record below has time 1000 and exec bit 1, so those two can be referred to.
    WriteFile(Full("/a"), "old");
    Touch("/a", 900);
    ASSERT_EQ(::chmod(Full("/a").c_str(), 0644), 0);
    DBFileInfo base = Record("/a");
    base.fileModTime = 1000;
    base.execBit = 1;
    Store(base);
    FileEvent("/a", "new content", 1000, 1);
    // Brings the stored record into the context; without it there would be no base to refer to.
    context.Update();
    PObject prepared = Prepare();
    EXPECT_FALSE(prepared.hasMember("file"));
    EXPECT_TRUE(prepared["mtime"]["refer"].asBool());
    EXPECT_FALSE(prepared["mtime"].hasMember("mtime"));
    EXPECT_TRUE(prepared["exec_bit"]["refer"].asBool());
    PObject missing;
    // Only the content is missing, and it is wanted from its first byte, hence offset 0.
    EXPECT_EQ(DownloadRequest::GetUnsatisfiedAttributes(prepared, missing), 1);
    EXPECT_EQ(missing["file"]["offset"].asUInt64(), 0u);

    // An exec bit of 2 matches neither the file nor this base: sent as 0.
    FileEvent("/a", "new content", 1200, 2);
    context.Update();
    prepared = Prepare();
    // 1200 matches neither the file's 900 nor the base's 1000, so the time itself is given.
    EXPECT_FALSE(prepared["mtime"]["refer"].asBool());
    EXPECT_EQ(prepared["mtime"]["mtime"].asUInt32(), 1200u);
    EXPECT_FALSE(prepared["exec_bit"]["refer"].asBool());
    // Tells a stored 0 from a field that is not there at all.
    EXPECT_TRUE(prepared["exec_bit"].hasMember("exec_bit"));
    EXPECT_FALSE(prepared["exec_bit"]["exec_bit"].asBool());
}

// The server time 1001 counts as 1000 in an MS-DOS session, so a local 1000 matches and a local
// 1001 does not. In an ordinary session it is the other way round.
TEST_F(DownloadRequestTest, AnMsdosSessionComparesTheEvenServerTime)
{
    WriteFile(Full("/a"), "x");
    for (const uint32_t local : {1000u, 1001u}) {
        Touch("/a", local);
        const Event event = FileEvent("/a", "x", 1001, 0);
        // A copy, so that the fixture's entry stays an ordinary session for the second comparison.
        Registry::Entry msdos = entry;
        msdos.isMSDOS = true;
        EXPECT_EQ(DownloadRequest::CanMergeMtime(File(Full("/a").c_str()), event, msdos), local == 1000u)
            << local;
        EXPECT_EQ(DownloadRequest::CanMergeMtime(File(Full("/a").c_str()), event, entry), local == 1001u)
            << local;
    }
}

TEST_F(DownloadRequestTest, AFolderNeedsNothingFromTheServer)
{
    Use("/d", true);
    Event event = context.GetEvent();
    // No folder was made on disk, so this time matches nothing local, and still nothing is
    // missing: for a folder the absent "file" is no gap.
    event.m_time = 5;
    context.SetEvent(event);
    const PObject prepared = Prepare();
    EXPECT_FALSE(prepared.hasMember("file"));
    EXPECT_TRUE(prepared["is_dir"].asBool());
    PObject missing;
    EXPECT_EQ(DownloadRequest::GetUnsatisfiedAttributes(prepared, missing), 0);
}

TEST_F(DownloadRequestTest, ContentOfTheSameDigestIsCopiedFromTheRecycleBinFirst)
{
    const Event event = FileEvent("/new", "kept content", 1000, 0);
    WriteFile(context.GetRecycleBinDir().c_str() + std::string("/abcdefgh"), "kept content");
    // The row ties the file in the bin to its digest, by which the content is found; 12 is the
    // length of "kept content".
    ASSERT_GE(entry.event_db->addFileToRecycleBin("/abcdefgh", "/old", 12, event.m_data_hash, ""), 0);
    WriteFile(Full("/synced"), "kept content");
    DBFileInfo synced = Record("/synced");
    Store(synced);

    const PObject prepared = Prepare();
    const PObject::binary_type& data = prepared["file"]["data"].asBinary();
    EXPECT_FALSE(prepared["file"]["refer"].asBool());
    EXPECT_TRUE(prepared["file"].hasMember("refer"));
    EXPECT_EQ(prepared["file"]["size"].asUInt64(), 12u);
    // Offset equals length: all 12 bytes are present and none remain to be received.
    EXPECT_EQ(data.offset, 12u);
    EXPECT_EQ(data.length, 12u);
    // The reply points to a copy in the working folder, not to the source, so it can be moved or
    // removed without touching the bin.
    EXPECT_EQ(data.path.rfind(Working().c_str(), 0), 0u) << data.path.c_str();
    EXPECT_EQ(ReadFile(data.path.c_str()), "kept content");
    // The source stays where it is.
    EXPECT_EQ(ReadFile(context.GetRecycleBinDir().c_str() + std::string("/abcdefgh")), "kept content");
    PObject missing;
    EXPECT_EQ(DownloadRequest::GetUnsatisfiedAttributes(prepared, missing), 0);
}

TEST_F(DownloadRequestTest, ASynchronisedFileChangedSinceItsRecordIsNotTaken)
{
    WriteFile(Full("/synced"), "kept content");
    Store(Record("/synced"));
    FileEvent("/new", "kept content", 1000, 0);
    PObject prepared = Prepare();
    ASSERT_TRUE(prepared["file"]["data"].isBinary());
    EXPECT_EQ(ReadFile(prepared["file"]["data"].asBinary().path.c_str()), "kept content");
    ::unlink(prepared["file"]["data"].asBinary().path.c_str());

    // The stored record still carries the wanted digest; only the file on disk shows that the
    // content is gone, so the record alone must not be believed.
    WriteFile(Full("/synced"), "changed by the user");
    prepared = Prepare();
    EXPECT_FALSE(prepared.hasMember("file"));
    // No copy is left behind.
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(DownloadRequestTest, TheRequestNamesTheHeldAndTheWantedVersion)
{
    // The held version is 10 with max id 12, while the event brings 20; the body must keep them
    // apart as sync_id and target_sync_id.
    DBFileInfo base;
    base.isExist = 1;
    base.syncID = 10;
    base.maxSyncID = 12;
    base.path = "/a";
    Store(base);
    entry.remote_path = "/share/sub";
    entry.node_id = 13;
    FileEvent("/a", "x", 1, 0);
    context.SetEntry(entry);
    context.Update();
    ConnectionInfo info;
    info.session = "token";
    context.SetConnection(Connection(info, nullptr, nullptr));

    DownloadRequest request(handler, true);
    PObject body;
    request.PrepareDownloadRequest(true, body);
    EXPECT_EQ(body["_action"].asString(), "resume_download");
    EXPECT_TRUE(body.hasMember("_agent"));
    EXPECT_EQ(body["session"].asString(), "token");
    // Not set in this test: the value comes from the fixture's session, unlike the node id 13
    // above.
    EXPECT_EQ(body["view_id"].asUInt64(), 11u);
    EXPECT_EQ(body["node_id"].asUInt64(), 13u);
    EXPECT_EQ(body["sync_id"].asUInt64(), 10u);
    EXPECT_EQ(body["max_id"].asUInt64(), 12u);
    EXPECT_EQ(body["target_sync_id"].asUInt64(), 20u);
    // The session's remote path is put in front of the event's path: "/share/sub" and "/a".
    EXPECT_EQ(body["path"].asString(), "/share/sub/a");
    // Sent as the number 0, not as a boolean.
    EXPECT_TRUE(body["force_current_version"].isInteger());
    EXPECT_FALSE(body["force_current_version"].asBool());

    PObject plain;
    entry.remote_path = "/";
    context.SetEntry(entry);
    // The same request object sees the new remote path, so the context is read at each call and
    // not when the object is made. A remote path of "/" adds nothing, which avoids "//a".
    request.PrepareDownloadRequest(false, plain);
    EXPECT_EQ(plain["_action"].asString(), "download");
    EXPECT_EQ(plain["path"].asString(), "/a");
}

} // namespace
