/*
 * Checks what UploadRequest puts into an upload request for the current event. A test shapes a
 * file and its stored record, makes the event with Local(), then calls Prepare(), which leaves its
 * results in the request and signature members for the assertions. Fake() judges that same request
 * against the stored record, so it has a meaning only after Prepare(). The last test calls
 * IsFakeUploadRequest() directly with made-up records and needs no file.
 */
#include "client/core/handlers/internal/upload-request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "client/core/pobject-helper/pobject-helper.h"
#include "tests/client/core/handlers/upload-fixture.h"

namespace {

using dvtest::Noise;
using dvtest::ReadFile;
using dvtest::WriteFile;

class UploadRequestTest : public dvtest::UploadFixture {
protected:
    // The request for the current event, as the handler makes it.
    int Prepare(bool resumable = false)
    {
        // A fresh TempFile for each call. Some tests prepare twice and check for an empty path,
        // which a path left by the earlier call would spoil.
        signature = TempFile(context.GetSignatureDirectory());
        UploadRequest preparer(upload);
        // Emptied for the same reason: a member left from the last call would mislead the
        // hasMember() checks.
        request = PObject();
        return preparer.PrepareUploadRequest(resumable, File(context.GetFullPath()),
                                             context.GetDatabaseInfo(), request, signature);
    }
    bool Fake() { return UploadRequest::IsFakeUploadRequest(context.GetDatabaseInfo(), request); }

    // Gives the raw status of std::system(), so 0 means that the command ran and exited with 0.
    // Callers wrap paths in single quotes, so the paths must hold none.
    int Shell(const std::string& command) { return std::system(command.c_str()); }

    PObject request;
    TempFile signature;
};

TEST_F(UploadRequestTest, ANeverSyncedFileIsDescribedWholeWithEveryValue)
{
    WriteFile(Full("/a.txt"), "hello");
    // A fixed time lets the request's mtime be compared with an exact number below.
    dvtest::SetMtime(Full("/a.txt"), 1500000000);
    // The two modes differ in _action alone; the other values must come out the same.
    for (const bool resumable : {false, true}) {
        SCOPED_TRACE(resumable);
        Local("/a.txt");
        ASSERT_EQ(Prepare(resumable), 0);
        EXPECT_EQ(request["_action"].asString(), resumable ? "resume_upload" : "upload");
        EXPECT_EQ(request["view_id"].asUInt64(), 11u);
        EXPECT_EQ(request["sync_id"].asUInt64(), 0u);
        EXPECT_EQ(request["path"].asString(), "/a.txt");
        EXPECT_EQ(request["is_dir"].asUInt64(), 0u);
        const PObject& file = request["file"];
        EXPECT_EQ(file["size"].asUInt64(), 5u);
        EXPECT_EQ(file["hash"].asString(), Md4(Full("/a.txt")));
        EXPECT_FALSE(file["refer"].asBool());
        // asBool() alone does not tell a number from a boolean, so this pins refer to an integer.
        EXPECT_TRUE(file["refer"].isInteger());
        EXPECT_EQ(file["is_delta"].asUInt64(), 0u);
        // The data is a region of the user's own file, from offset 0 over its 5 bytes, not a copy.
        const PObject::binary_type& data = file["data"].asBinary();
        EXPECT_EQ(data.path, Full("/a.txt").c_str());
        EXPECT_EQ(data.offset, 0u);
        EXPECT_EQ(data.length, 5u);
        EXPECT_EQ(request["mtime"]["mtime"].asUInt32(), 1500000000u);
        EXPECT_FALSE(request["mtime"]["refer"].asBool());
        EXPECT_EQ(request["exec_bit"]["exec_bit"].asUInt64(), 0u);
        EXPECT_FALSE(request["exec_bit"]["refer"].asBool());
        // A signature of the new content is written even though the content itself goes whole.
        EXPECT_FALSE(ReadFile(signature.getPath().c_str()).empty());
        EXPECT_FALSE(Fake());
    }

    // A session below a server folder sends the server path.
    entry.remote_path = "/team/docs";
    // The remote folder goes in front of the event's path: "/team/docs" and "/a.txt" give
    // "/team/docs/a.txt".
    Local("/a.txt");
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(request["path"].asString(), "/team/docs/a.txt");
}

TEST_F(UploadRequestTest, AnUnchangedSyncedFileIsReferredToWithoutReadingIt)
{
    WriteFile(Full("/a.txt"), "hello");
    Synced("/a.txt");
    Local("/a.txt");
    // Content that no longer matches its record shows that nothing is read.
    DBFileInfo stored = context.GetDatabaseInfo();
    // Were the file read, its real hash would differ from this one and the content would count as
    // new.
    stored.fileCheckSum = "0123456789abcdef0123456789abcdef";
    context.SetDatabaseInfo(stored);
    ASSERT_EQ(Prepare(), 0);
    EXPECT_TRUE(request["file"]["refer"].asBool());
    EXPECT_EQ(request["file"]["hash"].asString(), "0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(request["file"].hasMember("data"));
    // An empty path means that no signature was made, which would have needed the content.
    EXPECT_TRUE(signature.getPath().empty());
    EXPECT_TRUE(request["mtime"]["refer"].asBool());
    EXPECT_TRUE(request["exec_bit"]["refer"].asBool());
    EXPECT_EQ(request["sync_id"].asUInt64(), 10u);
    EXPECT_TRUE(Fake());
}

TEST_F(UploadRequestTest, AFileSavedAgainUnchangedIsReadAndReferredTo)
{
    WriteFile(Full("/a.txt"), "hello");
    Synced("/a.txt");
    // Ten seconds more than the record holds, so size and time no longer prove the file unchanged.
    // It must be read, and its equal hash then leads to a reference.
    dvtest::SetMtime(Full("/a.txt"), dvtest::MtimeOf(Full("/a.txt")) + 10);
    Local("/a.txt");
    ASSERT_EQ(Prepare(), 0);
    EXPECT_TRUE(request["file"]["refer"].asBool());
    EXPECT_FALSE(request["file"].hasMember("data"));
    EXPECT_FALSE(ReadFile(signature.getPath().c_str()).empty());
    EXPECT_FALSE(request["mtime"]["refer"].asBool());
    // Only the time is new: nothing worth sending.
    EXPECT_TRUE(Fake());
}

TEST_F(UploadRequestTest, AnEditIsSentAsADeltaThatPatchesTheBaseIntoTheNewFile)
{
    const std::string base = Noise(300000, 1);
    WriteFile(Full("/big.bin"), base);
    // Kept apart because big.bin is overwritten below, and rdiff needs the old bytes to patch.
    WriteFile(dir / "base", base);
    Synced("/big.bin");
    std::string edited = base;
    edited.replace(150000, 4096, Noise(4096, 2));
    WriteFile(Full("/big.bin"), edited);
    // The edit swaps 4096 bytes for 4096 others, so the size stays at 300000 and only the time can
    // show the change.
    dvtest::SetMtime(Full("/big.bin"), 1600000000);
    Local("/big.bin");
    ASSERT_EQ(Prepare(true), 0);
    const PObject& file = request["file"];
    EXPECT_EQ(file["is_delta"].asUInt64(), 1u);
    // Hash and size describe the whole new file, while data.length further down is that of the
    // delta.
    EXPECT_EQ(file["hash"].asString(), Md4(Full("/big.bin")));
    EXPECT_EQ(file["size"].asUInt64(), edited.size());
    const PObject::binary_type& data = file["data"].asBinary();
    // The delta is a file of its own in the working folder, unlike whole content, which is read
    // from the user's file.
    EXPECT_TRUE(PObjectHelper::LiesUnder(Working().c_str(), data.path));
    EXPECT_EQ(data.length, ReadFile(data.path.c_str()).size());
    // With blocks of 2048 bytes the edit from 150000 to 154096 touches blocks 73 to 75. Their 6144
    // bytes go as literals and the rest as copy commands, well below 12288.
    EXPECT_LT(data.length, 3 * 4096u);

    // The delta is the peer's own format, and so is the new signature.
    ASSERT_EQ(
        Shell("rdiff patch '" + dir / "base" + "' '" + data.path.c_str() + "' '" + dir / "patched" + "'"), 0);
    EXPECT_EQ(ReadFile(dir / "patched"), edited);
    // The signature depends on hash, rolling sum, block length (2048) and strong sum length (8).
    // The bytes can match only if the client uses the same four.
    ASSERT_EQ(Shell("rdiff -H md4 -R rollsum -b 2048 -S 8 signature '" + Full("/big.bin") + "' '" +
                    dir / "sig" + "'"),
              0);
    EXPECT_EQ(ReadFile(signature.getPath().c_str()), ReadFile(dir / "sig"));

    // Clearing the request must also remove the delta from the working folder. The references file
    // and data point into the request and must not be used after this.
    PObjectHelper::ClearPObject(request, Working().c_str());
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UploadRequestTest, WithoutAUsableStoredSignatureOrSizeTheContentGoesWhole)
{
    // What becomes of the stored signature before the edit is read. It is
    // written without a sync, so a crash may leave it cut anywhere, zeros
    // where its bytes were, or the last version's in its place.
    enum class Base {
        kMissing,
        kEmpty,
        kCutShort,
        kHeaderOnly,
        kZeros,
        kOtherVersion,
        kUnreadable,
        kSizeZero
    };
    const struct {
        const char* name;
        Base base;
    } cases[] = {
        {"signature missing", Base::kMissing},
        {"signature empty", Base::kEmpty},
        {"signature cut short", Base::kCutShort},
        {"signature cut after its header", Base::kHeaderOnly},
        {"zeros in the signature's place", Base::kZeros},
        {"the signature of a version of another size", Base::kOtherVersion},
        {"signature unreadable", Base::kUnreadable},
        {"stored size 0", Base::kSizeZero},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty first version gives a record with size 0; the other cases start from the 4
        // bytes of "base".
        WriteFile(Full("/a.txt"), c.base == Base::kSizeZero ? "" : "base");
        Synced("/a.txt");
        // Written after Synced(), so record and signature still describe the old version. 14 bytes
        // against 4 or 0 show the change whatever the time says.
        WriteFile(Full("/a.txt"), "edited content");
        Local("/a.txt");
        // Taken from the record in the context, so that each case damages the signature belonging
        // to this very event.
        const std::string stored = context.GetDatabaseInfo().signaturePath.c_str();
        switch (c.base) {
        case Base::kMissing:
            ASSERT_EQ(::unlink(stored.c_str()), 0);
            break;
        case Base::kEmpty:
            WriteFile(stored, "");
            break;
        case Base::kCutShort:
            // 7 bytes end inside the 12-byte header.
            WriteFile(stored, ReadFile(stored.c_str()).substr(0, 7));
            break;
        case Base::kHeaderOnly:
            // The header is three 4-byte fields: magic number, block length and strong sum length.
            // It is complete here, but no block sums follow.
            WriteFile(stored, ReadFile(stored.c_str()).substr(0, 12));
            break;
        case Base::kZeros:
            // The length stays right, so only the content can give this one away.
            WriteFile(stored, std::string(ReadFile(stored.c_str()).size(), '\0'));
            break;
        case Base::kOtherVersion:
            // 5000 bytes make three blocks (2048, 2048 and 904), while the recorded 4 bytes make
            // one. The signature is well formed but does not fit the recorded size.
            WriteFile(dir / "older", std::string(5000, 'o'));
            // The option -f lets rdiff overwrite the signature already stored there.
            ASSERT_EQ(Shell("rdiff -f -H md4 -R rollsum -b 2048 -S 8 signature '" + (dir / "older") + "' '" +
                            stored + "'"),
                      0);
            break;
        case Base::kUnreadable:
            if (geteuid() == 0)
                continue; // root reads it anyway
            ASSERT_EQ(::chmod(stored.c_str(), 0), 0);
            break;
        // Nothing to damage: the empty first version above is the case.
        case Base::kSizeZero:
            break;
        }
        // Not an error retried for ever: the content goes whole, with a new
        // signature to take the broken one's place.
        ASSERT_EQ(Prepare(), 0);
        EXPECT_EQ(request["file"]["is_delta"].asUInt64(), 0u);
        EXPECT_EQ(dvtest::RegionBytes(request["file"]["data"]), "edited content");
        EXPECT_FALSE(ReadFile(signature.getPath().c_str()).empty());
        // A delta begun and given up must not stay behind in the working folder.
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(UploadRequestTest, AFolderHasNoContentAndCountsAsExecutable)
{
    ASSERT_EQ(::mkdir(Full("/docs").c_str(), 0755), 0);
    Local("/docs", true);
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(request["is_dir"].asUInt64(), 1u);
    EXPECT_FALSE(request.hasMember("file"));
    EXPECT_EQ(request["exec_bit"]["exec_bit"].asUInt64(), 1u);
    EXPECT_TRUE(signature.getPath().empty());
    // There is no stored version yet, so even a request without content is worth sending.
    EXPECT_FALSE(Fake());

    DBFileInfo info = Record("/docs");
    // The request gives 1 for a folder, so the record must say 1 too for the bit to be referred
    // to.
    info.execBit = 1;
    Store(info);
    Local("/docs", true);
    ASSERT_EQ(Prepare(), 0);
    EXPECT_TRUE(request["exec_bit"]["refer"].asBool());
    EXPECT_TRUE(Fake());
}

TEST_F(UploadRequestTest, AnExecuteBitAloneIsNewAndTheFileStaysReferredTo)
{
    WriteFile(Full("/run.sh"), "echo");
    Synced("/run.sh");
    // chmod() leaves size and modification time alone, so the content still counts as unchanged
    // and only the bit is new.
    ASSERT_EQ(::chmod(Full("/run.sh").c_str(), 0755), 0);
    Local("/run.sh");
    ASSERT_EQ(Prepare(), 0);
    EXPECT_TRUE(request["file"]["refer"].asBool());
    EXPECT_EQ(request["exec_bit"]["exec_bit"].asUInt64(), 1u);
    EXPECT_FALSE(Fake());
}

TEST_F(UploadRequestTest, OnAFatFileSystemAnOddTimeIsComparedAndSentEven)
{
    entry.isMSDOS = true;
    WriteFile(Full("/a.txt"), "hello");
    dvtest::SetMtime(Full("/a.txt"), 1500000001);
    Synced("/a.txt");
    DBFileInfo info = Record("/a.txt");
    // The file's odd 1500000001 is evened to 1500000000 before the comparison, which then matches
    // this record.
    info.fileModTime = info.localFileModTime = 1500000000;
    Store(info);
    Local("/a.txt");
    ASSERT_EQ(Prepare(), 0);
    // The even time is the recorded one: nothing read, nothing new.
    EXPECT_TRUE(signature.getPath().empty());
    EXPECT_TRUE(request["mtime"]["refer"].asBool());

    dvtest::SetMtime(Full("/a.txt"), 1500000011);
    Local("/a.txt");
    ASSERT_EQ(Prepare(), 0);
    // 1500000011 is evened to 1500000010. That differs from the record, so the time is sent, in
    // its even form.
    EXPECT_EQ(request["mtime"]["mtime"].asUInt32(), 1500000010u);
}

TEST_F(UploadRequestTest, OnlyAStoredVersionOfTheSameKindWithNothingNewIsFake)
{
    // The field record names the member of the request whose refer flag the row sets; refer is the
    // value it gets.
    struct Row {
        const char* name;
        uint64_t sync_id;
        int32_t file_type;
        const char* record;
        bool refer;
        bool fake;
    };
    // In the first two rows only the time is new, which alone would be fake. Their false comes
    // from the sync ID 0 and from a recorded folder meeting a sent file.
    for (const Row& row : {Row{"never synced", 0, 0, "mtime", false, false},
                           Row{"folder recorded", 10, 1, "mtime", false, false},
                           Row{"new content", 10, 0, "file", false, false},
                           Row{"new exec bit", 10, 0, "exec_bit", false, false},
                           Row{"new owner", 10, 0, "unix_perm", false, false},
                           Row{"new time only", 10, 0, "mtime", false, true},
                           Row{"all referred", 10, 0, "exec_bit", true, true}}) {
        SCOPED_TRACE(row.name);
        DBFileInfo stored;
        stored.syncID = row.sync_id;
        stored.fileType = row.file_type;
        PObject sent;
        sent["is_dir"] = static_cast<uint64_t>(0);
        // Set before the row's own record, since the row "new content" overwrites this flag with
        // 0.
        sent["file"]["refer"] = static_cast<uint64_t>(1);
        sent[row.record]["refer"] = static_cast<uint64_t>(row.refer ? 1 : 0);
        EXPECT_EQ(UploadRequest::IsFakeUploadRequest(stored, sent), row.fake);
    }
}

} // namespace
