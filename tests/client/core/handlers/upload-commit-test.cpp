/*
 * Checks how an upload is concluded once the server has answered. BuildRecord is called without a
 * session and merges the request, the reply and the stored record into the new database record;
 * the inputs carry different values, so each expectation shows which one a field came from.
 * HandleUploadResponseError runs on a real sync folder and event database, where each error code
 * is judged by its result, the record, the file on disk, the error callback, the filtered entries
 * and the log.
 */
#include "client/core/handlers/internal/upload-commit.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/working-directory/working-directory.h"
#include "tests/client/core/handlers/upload-fixture.h"
#include "tests/support/log-capture.h"

namespace {

using dvtest::FolderNames;
using dvtest::WriteFile;

// The parameter type turns literals such as 0 or 0755 into uint64_t before PObject sees them, so a
// 0 is a number and cannot be taken for a null pointer.
PObject Value(uint64_t value)
{
    return PObject(value);
}

// The request of a file sent whole with new time and execute bit.
PObject WholeFileRequest()
{
    // A refer of 0 means that the value itself is in the request; a refer of 1 means that the
    // stored one still holds. Tests that need the latter overwrite single parts of this request.
    PObject request;
    request["is_dir"] = Value(0);
    request["file"]["refer"] = Value(0);
    request["file"]["size"] = Value(5);
    request["file"]["hash"] = "5d41402abc4b2a76b9719d911017c592";
    request["mtime"]["refer"] = Value(0);
    request["mtime"]["mtime"] = Value(1500000000);
    request["exec_bit"]["refer"] = Value(0);
    request["exec_bit"]["exec_bit"] = Value(1);
    return request;
}

// The share lists are read from share_priv but their hash from share_privilege. The hash placed
// under share_priv is a decoy that must not reach the record.
PObject AcceptedWithAttributes()
{
    PObject reply;
    reply["sync_id"] = Value(30);
    reply["max_id"] = Value(31);
    reply["is_dir"] = Value(0);
    reply["exec_bit"]["exec_bit"] = Value(1);
    reply["unix_perm"]["uid"] = Value(1026);
    reply["unix_perm"]["gid"] = Value(100);
    reply["unix_perm"]["mode"] = Value(0755);
    reply["quillmar_acl"]["acl"] = "acl text";
    reply["quillmar_acl"]["hash"] = "acl hash";
    reply["share_priv"]["ro_list"] = "guests";
    reply["share_priv"]["hash"] = "not this one";
    reply["share_privilege"]["hash"] = "share hash";
    return reply;
}

// Size, checksum and times differ from those in WholeFileRequest, so a kept value cannot pass for
// a sent one: size 3 is stored, 5 is sent. The inode is in neither the request nor the reply and
// can only come from here.
DBFileInfo StoredFile()
{
    DBFileInfo stored;
    stored.isExist = 1;
    stored.syncID = 10;
    stored.fileSize = 3;
    stored.fileCheckSum = "ffffffffffffffffffffffffffffffff";
    stored.fileModTime = 1400000000;
    stored.localFileModTime = 1400000000;
    stored.inode = 77;
    return stored;
}

TEST(UploadRecordTest, ANewFileTakesTheServersIdsAndAttributesAndWhatTheRequestSent)
{
    const DBFileInfo record = UploadCommit::BuildRecord(WholeFileRequest(), AcceptedWithAttributes(),
                                                        DBFileInfo(), "/a.txt", "/sig", 1500000002);
    EXPECT_EQ(record.isExist, 1);
    EXPECT_EQ(record.syncID, 30u);
    EXPECT_EQ(record.maxSyncID, 31u);
    EXPECT_EQ(record.fileType, 0);
    EXPECT_EQ(record.path, "/a.txt");
    EXPECT_EQ(record.fileSize, 5u);
    EXPECT_EQ(record.fileCheckSum, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(record.fileModTime, 1500000000u);
    // The local time is the one of the stat the request described.
    EXPECT_EQ(record.localFileModTime, 1500000002u);
    // Two sources with the same value: execBit is what the request sent, serverExecBit what the
    // reply states.
    EXPECT_EQ(record.execBit, 1u);
    EXPECT_EQ(record.serverExecBit, 1u);
    EXPECT_EQ(record.serverPrivilege.unix_mode.uid, 1026u);
    EXPECT_EQ(record.serverPrivilege.unix_mode.gid, 100u);
    EXPECT_EQ(record.serverPrivilege.unix_mode.mode, 0755u);
    EXPECT_EQ(record.serverPrivilege.quil_acl.quil_acl, "acl text");
    EXPECT_EQ(record.serverPrivilege.quil_acl.quil_acl_hash, "acl hash");
    EXPECT_EQ(record.serverPrivilege.share_priv.share_priv_ro_list, "guests");
    EXPECT_EQ(record.serverPrivilege.share_priv.share_priv_hash, "share hash");
    EXPECT_EQ(record.signaturePath, "/sig");
}

// Values sent in the request go to privilege, the local side, while those of the reply go to
// serverPrivilege. The hash recorded with a sent privilege is its local_hash, so the plain hash
// beside the ACL is ignored. For share_priv the refer of 1 wins over the deny_list next to it, and
// the stored disabled flag, list and hash all stay.
TEST(UploadRecordTest, TheSentPrivilegesAreRecordedWithTheirLocalHashesAndReferredOnesKept)
{
    PObject request = WholeFileRequest();
    request["unix_perm"]["uid"] = Value(1000);
    request["unix_perm"]["gid"] = Value(100);
    request["unix_perm"]["mode"] = Value(0640);
    request["unix_perm"]["local_hash"] = "unix local";
    request["quillmar_acl"]["acl"] = "local acl";
    request["quillmar_acl"]["hash"] = "not this one";
    request["quillmar_acl"]["local_hash"] = "acl local";
    request["share_priv"]["refer"] = Value(1);
    request["share_priv"]["deny_list"] = "not sent";
    DBFileInfo stored = StoredFile();
    stored.privilege.share_priv.share_priv_disabled = 1;
    stored.privilege.share_priv.share_priv_deny_list = "stored deny";
    stored.privilege.share_priv.share_priv_hash = "stored share";
    const DBFileInfo record =
        UploadCommit::BuildRecord(request, AcceptedWithAttributes(), stored, "/a", "", 1500000002);
    EXPECT_EQ(record.privilege.unix_mode.uid, 1000u);
    EXPECT_EQ(record.privilege.unix_mode.gid, 100u);
    EXPECT_EQ(record.privilege.unix_mode.mode, 0640u);
    EXPECT_EQ(record.unixHash, "unix local");
    EXPECT_EQ(record.privilege.quil_acl.quil_acl, "local acl");
    EXPECT_EQ(record.privilege.quil_acl.quil_acl_hash, "acl local");
    EXPECT_EQ(record.privilege.share_priv.share_priv_disabled, 1);
    EXPECT_EQ(record.privilege.share_priv.share_priv_deny_list, "stored deny");
    EXPECT_EQ(record.privilege.share_priv.share_priv_hash, "stored share");
}

// The stored size is 3 and the sent one 5. Only a reply that refers and names no file_id leaves 3
// in the record; with a file_id, or without refer, the request's 5 is taken. The inode stays 77 in
// all three rows, as it does not depend on that choice.
TEST(UploadRecordTest, AReferringReplyKeepsTheStoredContentUnlessItNamesAServerFile)
{
    struct Row {
        const char* name;
        bool reply_refers;
        uint64_t file_id;
        uint64_t size;
    };
    for (const Row& row : {Row{"refer, no file id", true, 0, 3}, Row{"refer, file id", true, 12345, 5},
                           Row{"no refer", false, 0, 5}}) {
        SCOPED_TRACE(row.name);
        PObject reply = AcceptedWithAttributes();
        reply["file"]["refer"] = Value(row.reply_refers ? 1 : 0);
        // A row's 0 leaves the key out of the reply altogether instead of sending a file_id of 0.
        if (row.file_id != 0)
            reply["file"]["file_id"] = Value(row.file_id);
        const DBFileInfo record =
            UploadCommit::BuildRecord(WholeFileRequest(), reply, StoredFile(), "/a", "", 1);
        EXPECT_EQ(record.fileSize, row.size);
        EXPECT_EQ(record.inode, 77u);
    }
}

TEST(UploadRecordTest, ReferredValuesAndMissingServerRecordsAreKeptOrEmptied)
{
    PObject request = WholeFileRequest();
    // Replaced by an empty object first, so that the time sent by WholeFileRequest is gone and
    // 1400000000 can only be the stored one.
    request["mtime"] = PObject();
    request["mtime"]["refer"] = Value(1);
    request["exec_bit"] = PObject();
    request["exec_bit"]["refer"] = Value(1);
    PObject reply;
    reply["sync_id"] = Value(30);
    reply["is_dir"] = Value(0);
    reply["share_priv"]["hash"] = "lists";
    DBFileInfo stored = StoredFile();
    stored.execBit = 1;
    stored.serverPrivilege.unix_mode.uid = 5;
    stored.signaturePath = "/stored-sig";
    const DBFileInfo record = UploadCommit::BuildRecord(request, reply, stored, "/a", "", 1500000009);
    EXPECT_EQ(record.fileModTime, 1400000000u);
    // The local time does not follow the refer: it is the argument of the call, even when the
    // file's time is kept from the stored record.
    EXPECT_EQ(record.localFileModTime, 1500000009u);
    EXPECT_EQ(record.execBit, 1u);
    // The server's side is not carried over. The reply has no unix_perm, so the stored uid 5 gives
    // way to 0, and without share_privilege the share hash is empty although share_priv has one.
    EXPECT_EQ(record.serverPrivilege.unix_mode.uid, 0u);
    EXPECT_EQ(record.serverPrivilege.share_priv.share_priv_hash, "");
    // An empty signature path in the call keeps the stored path; a given one, like /sig in the
    // first test, is recorded instead.
    EXPECT_EQ(record.signaturePath, "/stored-sig");

    // A folder's record takes neither size nor checksum from the stored file record, which holds 3
    // and a checksum here.
    PObject folder;
    folder["is_dir"] = Value(1);
    reply["is_dir"] = Value(1);
    const DBFileInfo dir_record = UploadCommit::BuildRecord(folder, reply, stored, "/d", "", 1);
    EXPECT_EQ(dir_record.fileType, 1);
    EXPECT_EQ(dir_record.fileSize, 0u);
    EXPECT_EQ(dir_record.fileCheckSum, "");
}

class UploadErrorTest : public dvtest::UploadFixture {};

// Every row starts from the same synced file /a.txt and differs only in the server's code. The
// record is dropped for 0x9001 and 0x7000, but only 0x9001 also asks for a new upload. 0x9003 and
// 0x9005 return the same result and differ in the filtered entry they leave, so the result alone
// does not tell them apart.
TEST_F(UploadErrorTest, EachServerErrorEndsTheEventItsOwnWay)
{
    struct Row {
        unsigned int code;
        int result;
        bool keeps_record;
        bool renamed;
        // A fresh upload of the path follows.
        bool uploads_again;
        int filtered_type; // -1: no filtered entry
        const char* log;   // expected in the log; "" for none at all
    };
    const Row rows[] = {
        {0x9001, 0, false, false, true, -1, "File is removed during transfer, try it again."},
        {0x9002, 0, true, false, false, -1, "is changed on the server side, wait."},
        {0x6001, 0, true, false, false, -1, "Wait until"},
        {0x6000, ERR_INT, true, true, false, -1, "conflict."},
        {0x7000, ERR_INT, false, false, false, -1, "Bad response: "},
        {0xB001, ERR_INT, true, false, false, -1, ""},
        {0x9003, ERR_NO_ACCESS_PERM, true, false, false, FilteredEvent::FILTERED_ACL,
         "has no access permission"},
        {0x9004, ERR_NO_UPLOAD_PERM, true, false, false, FilteredEvent::FILTERED_ACL,
         "has no access permission"},
        {0x9005, ERR_NO_ACCESS_PERM, true, false, false, FilteredEvent::FILTERED_SELECTIVE_SYNC,
         "has no access permission"},
        {0x3004, ERR_PERMISS_READ_ONLY, true, false, false, -1, "Bad response: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Clears what the previous row left behind. An old filtered entry for /a.txt would spoil
        // the count below, and the copy set aside by the conflict row would still lie in the
        // folder. The working directory is spared; unlink could not remove a directory anyway.
        ASSERT_EQ(entry.event_db->rmLocalFilteredEvent(FilteredEvent::FILTERED_ALL, "/",
                                                       FileEventDB::FILTER_FLAG_INCLUDE_CHILD),
                  0);
        for (const std::string& name : FolderNames(root)) {
            if (name != kWorkingDirectoryName) {
                ASSERT_EQ(::unlink(Full("/" + name).c_str()), 0);
            }
        }
        WriteFile(Full("/a.txt"), "hello");
        Synced("/a.txt");
        Local("/a.txt");
        int result = 0;
        std::string text;
        {
            dvtest::LogCapture log("worker_debug=7\n");
            // Without this the upload callback set by the 0x9001 row would still be there for the
            // next row, which expects none.
            controller.Reset();
            result = UploadCommit(upload).HandleUploadResponseError(row.code);
            // The text is copied out because the capture ends with this block, before the checks
            // that use it.
            text = log.Text();
        }
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(HasRecord("/a.txt"), row.keeps_record);
        // Null when no callback is set and also when one of another type is, so both count as no
        // new upload.
        const auto* again = dynamic_cast<CreateEventCallback*>(controller.GetErrorCallback());
        ASSERT_EQ(again != nullptr, row.uploads_again);
        if (again) {
            EXPECT_EQ(again->GetType(), CreateEventCallback::EV_UPLOAD);
            EXPECT_EQ(again->GetPath(), "/a.txt");
        }
        EXPECT_EQ(IsFileExist(Full("/a.txt").c_str()), !row.renamed);
        if (row.renamed) {
            const std::vector<std::string> names = FolderNames(root);
            // The working directory and the renamed copy, nothing else: the file was moved aside,
            // not copied or deleted. Which of the two names comes first is not assumed below.
            ASSERT_EQ(names.size(), 2u);
            const std::string aside = names[0] == kWorkingDirectoryName ? names[1] : names[0];
            EXPECT_NE(aside.find("_pc_"), std::string::npos) << aside;
            EXPECT_NE(aside.find("_Conflict"), std::string::npos) << aside;
        }
        std::vector<FilteredEvent> filtered;
        ASSERT_EQ(entry.event_db->getLocalFilteredEvent(FilteredEvent::FILTERED_ALL, "/a.txt", 0, filtered),
                  0);
        // A refusal for lack of permission leaves exactly one entry for the path, on the local
        // side; the other codes must leave none, or the path would be filtered without cause.
        ASSERT_EQ(filtered.size(), row.filtered_type < 0 ? 0u : 1u);
        if (row.filtered_type >= 0) {
            EXPECT_EQ(filtered[0].filter_type, row.filtered_type);
            EXPECT_FALSE(filtered[0].is_server);
        }
        // An empty text needs its own branch, since find would report it at position 0 of any log
        // and the row would pass whatever was written.
        if (*row.log == '\0') {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_NE(text.find(row.log), std::string::npos) << text;
        }
    }
}

} // namespace
