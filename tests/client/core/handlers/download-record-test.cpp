/*
 * Checks how a path's DBFileInfo is built after a server change: from the event alone for the root
 * folder, from the event laid over the earlier record for a fake event, and from a server reply
 * laid over that record for a download. Two helpers supply the event and the earlier record. Their
 * values mostly differ, so an expected number or text shows which source a column was taken from.
 */
#include "client/core/handlers/internal/download-record.h"

#include <gtest/gtest.h>

namespace {

// The ids 30 and 31 lie apart from the 10 and 11 of Old(), so a mixed-up source shows at once. For
// a folder only the F_DIR bit is added; size and hash stay filled in.
Event ServerEvent(bool is_dir)
{
    Event event;
    event.m_type = Event::EV_MODIFY;
    event.m_mode = Event::F_SERVER | (is_dir ? Event::F_DIR : 0u);
    event.m_path = "/a";
    event.m_sync_id = 30;
    event.m_max_id = 31;
    event.m_data_size = 12;
    event.m_data_hash = "0123456789abcdef0123456789abcdef";
    event.m_time = 1600;
    event.m_exec_bit = 1;
    event.m_mac_attr_hash = "mac";
    event.m_privilege.unix_mode = {1026, 100, 0755};
    event.m_privilege.quil_acl.quil_acl = "acl text";
    event.m_privilege.quil_acl.quil_acl_hash = "acl hash";
    event.m_privilege.share_priv.share_priv_disabled = 1;
    event.m_privilege.share_priv.share_priv_ro_list = "ro";
    event.m_privilege.share_priv.share_priv_hash = "share hash";
    return event;
}

// The record a path had before: local columns the server never writes.
DBFileInfo Old()
{
    DBFileInfo old;
    old.isExist = 1;
    old.syncID = 10;
    old.maxSyncID = 11;
    old.fileSize = 5;
    old.fileCheckSum = "ffffffffffffffffffffffffffffffff";
    old.fileModTime = 1000;
    old.localFileModTime = 1001;
    old.execBit = 1;
    old.privilege.unix_mode.uid = 7;
    old.unixHash = "7+7+420";
    old.privilege.quil_acl.quil_acl = "local acl";
    old.privilege.share_priv.share_priv_rw_list = "local rw";
    old.inode = 99;
    old.path = "/a";
    old.signaturePath = "/store/old.sig";
    return old;
}

TEST(DownloadRecordTest, TheRootFolderRecordIsTheEventOnBothSides)
{
    const DBFileInfo r = DownloadRecord::ForRootFolder(ServerEvent(true));
    EXPECT_EQ(r.isExist, 1);
    EXPECT_EQ(r.syncID, 30u);
    EXPECT_EQ(r.maxSyncID, 31u);
    EXPECT_EQ(r.fileType, 1);
    EXPECT_EQ(r.fileModTime, 1600u);
    // The event describes no local state, so local time, inode, signature path and unix hash are
    // left at zero or empty.
    EXPECT_EQ(r.localFileModTime, 0u);
    EXPECT_EQ(r.inode, 0u);
    EXPECT_EQ(r.signaturePath, "");
    EXPECT_EQ(r.unixHash, "");
    // One privilege fills both the local and the server columns here, unlike the two tests below,
    // where the two sides part.
    EXPECT_EQ(r.privilege, ServerEvent(true).m_privilege);
    EXPECT_EQ(r.serverPrivilege, ServerEvent(true).m_privilege);
    EXPECT_EQ(r.execBit, 1u);
    EXPECT_EQ(r.serverExecBit, 1u);
}

TEST(DownloadRecordTest, AFakeEventTakesTheServersIdsAndKeepsTheLocalColumns)
{
    // Size moves from 5 to 12 with the event, yet the file time stays 1000 although the event says
    // 1600.
    const DBFileInfo r = DownloadRecord::ForFakeEvent(ServerEvent(false), Old());
    EXPECT_EQ(r.syncID, 30u);
    EXPECT_EQ(r.maxSyncID, 31u);
    EXPECT_EQ(r.fileSize, 12u);
    EXPECT_EQ(r.fileCheckSum, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(r.macHash, "mac");
    EXPECT_EQ(r.serverPrivilege, ServerEvent(false).m_privilege);
    // Kept: times, local permission, ACL and share columns, inode, signature.
    EXPECT_EQ(r.fileModTime, 1000u);
    EXPECT_EQ(r.localFileModTime, 1001u);
    EXPECT_EQ(r.privilege, Old().privilege);
    EXPECT_EQ(r.unixHash, "7+7+420");
    EXPECT_EQ(r.inode, 99u);
    EXPECT_EQ(r.signaturePath, "/store/old.sig");
}

// One reply object is altered between the first two calls, so the later expectations depend on
// what the earlier lines left in it.
TEST(DownloadRecordTest, ADownloadRecordFollowsTheReplyAndItsReferRules)
{
    PObject reply;
    reply["sync_id"] = static_cast<uint64_t>(40);
    reply["max_id"] = static_cast<uint64_t>(41);
    reply["is_dir"] = static_cast<uint64_t>(0);
    reply["file"]["size"] = static_cast<uint64_t>(77);
    reply["file"]["hash"] = "0123456789abcdef0123456789abcdef";
    reply["mtime"]["refer"] = static_cast<uint64_t>(1);
    reply["mtime"]["mtime"] = static_cast<uint64_t>(5000); // not used beside "refer"
    reply["exec_bit"]["refer"] = static_cast<uint64_t>(1);
    reply["unix_perm"]["mode"] = static_cast<uint64_t>(0644);
    reply["quillmar_acl"]["acl"] = "server acl";
    reply["share_priv"]["disabled"] = static_cast<uint64_t>(2);

    // An empty last argument means no new signature: the old record's path is kept. The next call
    // passes a path, and that one replaces it.
    DBFileInfo r = DownloadRecord::ForDownload(reply, Old(), "/a", "");
    EXPECT_EQ(r.syncID, 40u);
    EXPECT_EQ(r.maxSyncID, 41u);
    EXPECT_EQ(r.fileSize, 77u);
    EXPECT_EQ(r.fileModTime, 1000u);
    // The local time follows the time chosen for the file, so it becomes 1000 and the old 1001 is
    // not carried over.
    EXPECT_EQ(r.localFileModTime, 1000u);
    // Referring to the base keeps the base's exec bit on both sides.
    EXPECT_EQ(r.execBit, 1u);
    EXPECT_EQ(r.serverExecBit, 1u);
    EXPECT_EQ(r.serverPrivilege.unix_mode.mode, 0644u);
    EXPECT_EQ(r.serverPrivilege.quil_acl.quil_acl, "server acl");
    // The reply said 2; the column holds a plain flag, so any such nonzero value is expected as 1.
    EXPECT_EQ(r.serverPrivilege.share_priv.share_priv_disabled, 1);
    EXPECT_EQ(r.privilege.quil_acl.quil_acl, "local acl");
    EXPECT_EQ(r.signaturePath, "/store/old.sig");

    // "refer" is still 1 beside it, and "refer_local" wins: the time is now the reply's own 5000,
    // not the base's 1000.
    reply["mtime"]["refer_local"] = static_cast<uint64_t>(1);
    // Replacing the whole record drops its "refer", so the explicit 0 below decides instead of the
    // base's 1.
    reply["exec_bit"] = PObject();
    reply["exec_bit"]["exec_bit"] = static_cast<uint64_t>(0);
    reply.asMap().erase("file");
    r = DownloadRecord::ForDownload(reply, Old(), "/a", "/store/new.sig");
    EXPECT_EQ(r.fileModTime, 5000u);
    EXPECT_EQ(r.localFileModTime, 5000u);
    EXPECT_EQ(r.execBit, 0u);
    EXPECT_EQ(r.serverExecBit, 0u);
    EXPECT_EQ(r.fileSize, 5u); // no "file": the old content description
    EXPECT_EQ(r.signaturePath, "/store/new.sig");

    // A folder: size 0 and no checksum whatever "file" says; absent
    // attribute records give empty server columns.
    PObject folder;
    folder["is_dir"] = static_cast<uint64_t>(1);
    folder["sync_id"] = static_cast<uint64_t>(50);
    folder["file"]["size"] = static_cast<uint64_t>(9);
    folder["file"]["hash"] = "0123456789abcdef0123456789abcdef";
    // Without "mtime" the old time 1000 stays, but without "exec_bit" the server column becomes 0
    // rather than the old record's 1.
    r = DownloadRecord::ForDownload(folder, Old(), "/a", "");
    EXPECT_EQ(r.fileType, 1);
    EXPECT_EQ(r.fileSize, 0u);
    EXPECT_EQ(r.fileCheckSum, "");
    EXPECT_EQ(r.fileModTime, 1000u);
    EXPECT_EQ(r.serverExecBit, 0u);
    EXPECT_EQ(r.serverPrivilege.quil_acl.quil_acl, "");
}

} // namespace
