/*
 * Runs ContentPlacer::ProcessDownload on real folders and checks what a download leaves behind:
 * content, mode, time, stray files and the recycle bin. Most tests write the received bytes into
 * the working folder, describe them in a reply and hand both to a placer, together with a database
 * record that stands for the last synced state. Hooks in the placer and a file system with
 * injected faults change the target or fail a call at a chosen moment. The return code separates a
 * finished placement from an error and from a conflict that needs another download.
 */
#include "client/core/handlers/internal/content-placer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/handlers/internal/file-mode.h"
#include "lib/localfs/faulty-local-fs.h"
#include "rsapi/simple-file-reader.h"
#include "tests/client/core/handlers/download-fixture.h"
#include "tests/client/core/handlers/queued-events.h"

namespace {

using dvtest::FolderNames;
using dvtest::MtimeOf;
using dvtest::ReadFile;
using dvtest::WriteFile;

// Reads the entry itself, not what a link points to, and keeps the setuid, setgid and sticky bits
// beside the permissions.
uint32_t ModeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The context's disk with the faults of rules.
struct FaultyDisk {
    FaultyDisk(EventContext& context, const std::string& rules) : context(context)
    {
        std::string error;
        EXPECT_TRUE(faults.AddRules(rules, error)) << error;
        context.SetFileSystem(faults);
    }
    // A destructor's body runs before the members are destroyed, so the context is back on the
    // real disk by the time faults goes away.
    ~FaultyDisk() { context.SetFileSystem(LocalFs::Real()); }

    EventContext& context;
    FaultyLocalFs faults;
};

// A file system without renameat2's flags or hard links (FAT).
const char kNoAtomicPlacement[] = "op=rename flags=set error=EINVAL; op=link error=EPERM";

// The user's edits of a file in place and by an editor's rename.
struct Edit {
    const char* what;
    std::function<void(const std::string&)> write;
};
// The first edit writes ten bytes, as many as the "basis-0123" it replaces, so neither the size
// nor a time in whole seconds need give it away. The last one puts a different file under the
// name, so the path no longer leads to the inode that was there before.
const Edit kEdits[] = {
    {"same size, same second", [](const std::string& p) { WriteFile(p, "basis-XXXX"); }},
    {"appended", [](const std::string& p) { WriteFile(p, ReadFile(p) + " and more"); }},
    {"replaced by rename",
     [](const std::string& p) {
         WriteFile(p + ".new", "saved by an editor");
         ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
     }},
};

TEST(FileModeTest, NewFilesFollowTheUmaskExistingOnesChangeOnlyExecuteBits)
{
    struct Row {
        uint32_t umask;
        uint32_t plain, executable;
    };
    // The modes are 0666 for a plain file and 0777 for an executable one, less the umask. A umask
    // of 027 leaves 0640 and 0750.
    for (const Row& row :
         {Row{022, 0644, 0755}, Row{077, 0600, 0700}, Row{027, 0640, 0750}, Row{002, 0664, 0775}}) {
        EXPECT_EQ(FileMode::PlacedFileMode(row.umask, false), row.plain) << std::oct << row.umask;
        EXPECT_EQ(FileMode::PlacedFileMode(row.umask, true), row.executable) << std::oct << row.umask;
    }
    // Execute is granted where read is already granted: 0640 becomes 0750 and others still get
    // nothing. Taking it away clears the three execute bits and keeps the rest, setuid included,
    // so 04755 becomes 04644.
    EXPECT_EQ(FileMode::WithExecBits(0640, true), 0750u);
    EXPECT_EQ(FileMode::WithExecBits(0600, true), 0700u);
    EXPECT_EQ(FileMode::WithExecBits(04755, false), 04644u);
    EXPECT_EQ(FileMode::WithExecBits(0711, false), 0600u);
    // The umask depends on where the tests run, so just its range can be checked.
    EXPECT_LE(FileMode::ReadUmask(), 0777u);
    EXPECT_EQ(FileMode::ProcessUmask(), FileMode::ReadUmask());
}

class ContentPlacerTest : public dvtest::DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        // This picks the path without making /dir. Tests that need the folder create it
        // themselves; elsewhere its absence is part of the case.
        Use("/dir/new.bin");
    }

    // A file of this download in the working folder.
    std::string Received(const std::string& bytes, const std::string& name = "recv")
    {
        // A successful placement takes this file out of the working folder, so a test that places
        // several times has to call this again before each one. Calls with the same name write to
        // the same path.
        const std::string path = Working() + "/" + name;
        WriteFile(path, bytes);
        return path;
    }

    // A reply carrying the whole content (or a delta) in data.
    PObject Reply(const std::string& data, const std::string& content, bool executable, uint32_t mtime,
                  bool is_delta = false)
    {
        // The size and hash in the reply describe content, whatever the file named by data holds.
        // Passing a content that differs from the received bytes therefore gives a reply that
        // fails its digest.
        const std::string probe = dir / "probe";
        WriteFile(probe, content);
        PObject reply;
        reply["is_dir"] = static_cast<uint64_t>(0);
        PObject::binary_type binary;
        binary.path = data.c_str();
        // This is the size of the received file, not of the finished content. For a delta the two
        // differ.
        binary.offset = binary.length = ReadFile(data).size();
        reply["file"]["data"] = binary;
        reply["file"]["size"] = static_cast<uint64_t>(content.size());
        reply["file"]["hash"] = Md4(probe).c_str();
        reply["file"]["is_delta"] = static_cast<uint64_t>(is_delta);
        reply["exec_bit"]["exec_bit"] = static_cast<uint64_t>(executable);
        reply["mtime"]["mtime"] = static_cast<uint64_t>(mtime);
        return reply;
    }

    int Place(PObject& reply, const DBFileInfo& base = DBFileInfo(), uint32_t umask = 022)
    {
        // Each call gets a new placer, so patch_errors is what carries over between attempts. The
        // umask is passed in to keep the expected modes independent of the process running the
        // tests.
        ContentPlacer placer(handler, base, patch_errors);
        placer.SetUmask(umask);
        TempFile sign(context.GetSignatureDirectory());
        // The File is built here, at the call, and stands for the target as the download finds it.
        // A test that needs an earlier state has to build its own.
        return placer.ProcessDownload(File(context.GetFullPath()), reply, sign);
    }

    // Places reply with edit made to the target by the hook set_hook
    // installs; edited is what the edit left there.
    int PlaceEdited(PObject& reply, const DBFileInfo& base,
                    void (ContentPlacer::*set_hook)(std::function<void()>), const Edit& edit,
                    std::string& edited)
    {
        const std::string target = context.GetFullPath().c_str();
        ContentPlacer placer(handler, base, patch_errors);
        (placer.*set_hook)([&] {
            // The edit is read back at once, inside the hook. When ProcessDownload returns, the
            // target may already hold the server's version and the edit may sit under another
            // name.
            edit.write(target);
            edited = ReadFile(target);
        });
        TempFile sign(context.GetSignatureDirectory());
        return placer.ProcessDownload(File(target.c_str()), reply, sign);
    }

    // What /dir holds besides the target.
    std::vector<std::string> Aside() const
    {
        std::vector<std::string> names;
        for (const std::string& name : FolderNames(Full("/dir")))
            if (name != "new.bin")
                names.push_back(name);
        return names;
    }

    // Kept outside the placer because the count of failed digests has to survive from one placer
    // to the next.
    int patch_errors = 0;
};

TEST_F(ContentPlacerTest, WholeContentLandsByOneRenameWithTheUmasksModeAndTime)
{
    for (const uint32_t umask : {022u, 077u}) {
        for (const bool executable : {false, true}) {
            SCOPED_TRACE(std::to_string(umask) + (executable ? " executable" : " plain"));
            // The previous round's placement moved its file away, so this round writes a new one.
            // The target is unlinked at the end of each round, because the empty base record says
            // that no synced file exists there.
            const std::string recv = Received("new content");
            PObject reply = Reply(recv, "new content", executable, 1500000000);
            ASSERT_EQ(Place(reply, DBFileInfo(), umask), 0);
            EXPECT_EQ(ReadFile(Full("/dir/new.bin")), "new content");
            EXPECT_EQ(ModeOf(Full("/dir/new.bin")), FileMode::PlacedFileMode(umask, executable));
            EXPECT_EQ(MtimeOf(Full("/dir/new.bin")), 1500000000u);
            EXPECT_TRUE(Leftovers().empty());
            // The missing parent was made with the mode mkdir gives.
            EXPECT_EQ(ModeOf(Full("/dir")), 0755u & ~(ModeOf(Full("/dir")) & 0022u));
            ::unlink(Full("/dir/new.bin").c_str());
        }
    }
}

TEST_F(ContentPlacerTest, AnExistingFileInPlaceChangesOnlyItsExecuteBitsAndTime)
{
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    WriteFile(Full("/dir/new.bin"), "same");
    ASSERT_EQ(::chmod(Full("/dir/new.bin").c_str(), 0640), 0);
    PObject reply;
    reply["is_dir"] = static_cast<uint64_t>(0);
    reply["file"]["refer_local"] = static_cast<uint64_t>(1);
    reply["exec_bit"]["exec_bit"] = static_cast<uint64_t>(1);
    reply["mtime"]["mtime"] = static_cast<uint64_t>(1400000000);
    // The umask of 077 would turn a new executable into 0700. The result 0750 shows that an
    // existing file keeps its own 0640 and merely gains execute bits.
    EXPECT_EQ(Place(reply, DBFileInfo(), 077), 0);
    EXPECT_EQ(ModeOf(Full("/dir/new.bin")), 0750u);
    EXPECT_EQ(MtimeOf(Full("/dir/new.bin")), 1400000000u);
    EXPECT_EQ(ReadFile(Full("/dir/new.bin")), "same");
}

TEST_F(ContentPlacerTest, APatchIsAppliedToTheBasisIntoTheWorkingFolder)
{
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    std::string old_bytes(100000, 'a'), new_bytes;
    // Since 7919 leaves 15 modulo 26, the text starts a, p, e, t and repeats every 26 bytes. A
    // block of 2048 bytes is not a whole number of repeats, so neighbouring blocks differ.
    for (size_t i = 0; i < old_bytes.size(); ++i)
        old_bytes[i] = static_cast<char>('a' + (i * 7919) % 26);
    new_bytes = old_bytes.substr(0, 50000) + "an edit in the middle" + old_bytes.substr(50000);
    WriteFile(Full("/dir/new.bin"), old_bytes);
    // Taken before the placement, because writing into the existing file would keep this number
    // while a rename over it brings another.
    const ino_t basis_inode = [&] {
        struct stat st;
        ::lstat(Full("/dir/new.bin").c_str(), &st);
        return st.st_ino;
    }();
    // The server's delta: the new content against the basis's signature.
    const std::string sig = dir / "basis.sig", delta = Working() + "/delta";
    {
        // The signature has to be made first, while the target still holds the old bytes. The
        // delta is then computed against it and can leave out the blocks that the basis already
        // has.
        SimpleFileReader signer;
        signer.setFile(Full("/dir/new.bin").c_str());
        signer.setSignature(sig.c_str(), 2048, 8);
        ASSERT_EQ(signer.readFile(), 0);
        WriteFile(dir / "new", new_bytes);
        SimpleFileReader differ;
        differ.setFile((dir / "new").c_str());
        differ.setDelta(delta.c_str(), sig.c_str());
        ASSERT_EQ(differ.readFile(), 0);
    }
    // The new content has 100021 bytes, so the delta must stay below 25005. A delta that simply
    // carried all the content would also patch correctly, and the checks below would not notice.
    ASSERT_LT(ReadFile(delta).size(), new_bytes.size() / 4);
    PObject reply = Reply(delta, new_bytes, false, 1500000000, true);
    ASSERT_EQ(Place(reply, Record("/dir/new.bin")), 0);
    EXPECT_EQ(ReadFile(Full("/dir/new.bin")), new_bytes);
    struct stat st;
    ASSERT_EQ(::lstat(Full("/dir/new.bin").c_str(), &st), 0);
    // A new file took the target's name; the basis was never written.
    EXPECT_NE(st.st_ino, basis_inode);
    // Only the delta the caller owns is left.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"delta"});

    // A delta of another implementation of the format applies the same way.
    const std::string newer = new_bytes.substr(0, 20000) + "a second edit" + new_bytes.substr(20000);
    WriteFile(dir / "newer", newer);
    const std::string rdiff_delta = Working() + "/rdiff.delta";
    // The signature is taken again, from the file just placed, since the second delta builds on
    // that content. Block size 2048 and sum length 8 match the first signature. The rdiff program
    // must be installed, or the command fails and the test with it.
    const std::string commands = "rdiff -f -H md4 -R rollsum -b 2048 -S 8 signature '" +
                                 Full("/dir/new.bin") + "' '" + sig + "' && rdiff -f delta '" + sig + "' '" +
                                 (dir / "newer") + "' '" + rdiff_delta + "'";
    ASSERT_EQ(std::system(commands.c_str()), 0);
    PObject second = Reply(rdiff_delta, newer, false, 1500000001, true);
    ASSERT_EQ(Place(second, Record("/dir/new.bin")), 0);
    EXPECT_EQ(ReadFile(Full("/dir/new.bin")), newer);
}

// Content that fails its digest on an unchanged basis: retried three
// times, then given up, the local file untouched throughout.
TEST_F(ContentPlacerTest, ContentThatFailsItsDigestIsRetriedThenGivenUp)
{
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    WriteFile(Full("/dir/new.bin"), "the synced basis");
    const DBFileInfo base = Record("/dir/new.bin");
    // Attempts 1 to 3 keep the default action and raise the count to 1, 2 and 3. The fourth
    // reports ACTION_DONE and sets the count back to 0, so a later download starts afresh.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE(attempt);
        // Clears the action set by the attempt before, so that the one read below belongs to this
        // attempt.
        controller.Reset();
        const std::string recv = Received("corrupted bytes");
        PObject reply = Reply(recv, "the right bytes", false, 1500000000);
        EXPECT_EQ(Place(reply, base), ERR_SYS);
        EXPECT_EQ(controller.GetErrorAction(), attempt < 4 ? ACTION_DEFAULT : ACTION_DONE);
        EXPECT_EQ(patch_errors, attempt < 4 ? attempt : 0);
        EXPECT_EQ(ReadFile(Full("/dir/new.bin")), "the synced basis");
        ::unlink(recv.c_str());
        EXPECT_TRUE(Leftovers().empty());
    }
}

TEST_F(ContentPlacerTest, AFailedDigestOverALocalEditMovesTheEditAside)
{
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    WriteFile(Full("/dir/new.bin"), "the synced basis");
    const DBFileInfo base = Record("/dir/new.bin");
    // The record was taken before this write, so the file no longer matches its base. Both texts
    // have 16 bytes, so the size does not reveal the edit. The result is ERR_INT here, where an
    // unchanged basis gives ERR_SYS.
    WriteFile(Full("/dir/new.bin"), "the user's edit!");
    const std::string recv = Received("corrupted bytes");
    PObject reply = Reply(recv, "the right bytes", false, 1500000000);
    EXPECT_EQ(Place(reply, base), ERR_INT);
    const std::vector<std::string> names = FolderNames(Full("/dir"));
    // One name is left and it is not the target's: the edit was moved, not copied, and the bad
    // content was not placed.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("_pc_"), std::string::npos);
    EXPECT_EQ(ReadFile(Full("/dir/" + names[0])), "the user's edit!");
}

TEST_F(ContentPlacerTest, BadContentRecordsAreRefusedBeforeAnythingIsWritten)
{
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    WriteFile(Full("/dir/new.bin"), "kept");
    const std::string outside = dir / "outside";
    WriteFile(outside, "bytes");
    struct Case {
        const char* what;
        std::string data;
        const char* hash;
    };
    // A null hash keeps the correct one from Reply, so in the last two cases the data path alone
    // causes the refusal. The last path begins with the working folder and leaves it through "..",
    // so comparing the start of the text would not be enough.
    for (const Case& c : {Case{"hash in capitals", Received("bytes"), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
                          Case{"short hash", Received("bytes"), "abc"},
                          Case{"data outside the working folder", outside, nullptr},
                          Case{"data escaping the working folder", Working() + "/../../outside", nullptr}}) {
        SCOPED_TRACE(c.what);
        PObject reply = Reply(c.data, "bytes", false, 1500000000);
        if (c.hash)
            reply["file"]["hash"] = c.hash;
        EXPECT_EQ(Place(reply), ERR_SYS);
        EXPECT_EQ(ReadFile(Full("/dir/new.bin")), "kept");
        EXPECT_EQ(ReadFile(outside), "bytes");
    }
    // The signature folder must be empty too, including the temporary file Place made there.
    EXPECT_EQ(FolderNames(context.GetSignatureDirectory().c_str()).size(), 0u);
}

// New content that cannot be placed, because the full disk refuses the
// target's missing parent or the move fails, is neither left in the working
// folder nor lost: it waits in the recycle bin for the retry.
TEST_F(ContentPlacerTest, ContentThatCannotBePlacedWaitsInTheRecycleBin)
{
    struct Case {
        const char* rules;
        // What the failure leaves missing.
        const char* missing;
    } const cases[] = {
        {"op=mkdir error=ENOSPC", "/dir"},
        {"op=rename path=/dir/ error=EIO", "/dir/new.bin"},
    };
    // The order matters. The first case needs /dir to be missing, or no mkdir would be tried and
    // its fault would not strike; the second gets past that step and fails at the move into /dir.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rules);
        // The content includes the rule, so each case has its own hash and the lookup below cannot
        // find what the other case left in the bin.
        const std::string content = std::string("keep me after ") + c.rules;
        PObject reply = Reply(Received(content), content, false, 1500000000);
        // Locals are destroyed in reverse order, so the faults stay in force until the placer and
        // the signature file are gone.
        const FaultyDisk disk(context, c.rules);
        ContentPlacer placer(handler, DBFileInfo(), patch_errors);
        TempFile sign(context.GetSignatureDirectory());
        EXPECT_EQ(placer.ProcessDownload(File(context.GetFullPath()), reply, sign), ERR_SYS);
        EXPECT_EQ(disk.faults.Injected(), 1u);
        EXPECT_FALSE(IsFileExist(Full(c.missing).c_str()));
        ustring name;
        // A result of 1 means the hash was found. The name is relative to the recycle bin, so the
        // bin's folder is put in front of it to read the file.
        ASSERT_EQ(entry.event_db->getFilePathByHashFromRecycle(reply["file"]["hash"].asString(), name), 1);
        EXPECT_EQ(ReadFile(context.GetRecycleBinDir().c_str() + std::string(name.c_str())), content);
        EXPECT_TRUE(Leftovers().empty());
    }
}

// The user writes to the file after its conflict check found it unchanged,
// just before the new content would take its place: the edit stays, the
// new content waits in the recycle bin, and the retry moves the edit aside.
TEST_F(ContentPlacerTest, AnEditAfterTheConflictCheckIsNeverReplaced)
{
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.what);
        const std::string target = Full("/dir/new.bin");
        WriteFile(target, "basis-0123");
        // Recorded before the hook runs, so the first conflict check sees an unchanged file and
        // the edit arrives after it.
        const DBFileInfo base = Record("/dir/new.bin");
        PObject reply = Reply(Received("the server's"), "the server's", false, 1500000000);
        std::string edited;
        EXPECT_EQ(PlaceEdited(reply, base, &ContentPlacer::SetAfterConflictCheck, edit, edited),
                  ERR_CONFLICT_DOWNLOAD);
        EXPECT_EQ(ReadFile(target), edited);
        ustring kept;
        ASSERT_EQ(entry.event_db->getFilePathByHashFromRecycle(reply["file"]["hash"].asString(), kept), 1);
        EXPECT_EQ(ReadFile(context.GetRecycleBinDir().c_str() + std::string(kept.c_str())), "the server's");

        // The retry finds the edit: it goes aside, the server's version in.
        PObject again = Reply(Received("the server's"), "the server's", false, 1500000000);
        // The base is still the old record. Against it the edited file now shows as a local change
        // from the start, so this time the placer can move it aside before placing.
        ASSERT_EQ(Place(again, base), 0);
        EXPECT_EQ(ReadFile(target), "the server's");
        const std::vector<std::string> aside = Aside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(aside[0].find("_Conflict"), std::string::npos) << aside[0];
        EXPECT_EQ(ReadFile(Full("/dir/" + aside[0])), edited);
        // Removes the conflict copy, or the next round would find two names beside the target.
        ASSERT_EQ(::unlink(Full("/dir/" + aside[0]).c_str()), 0);
    }
}

// The edit lands after the last comparison, just before the placement:
// the placement finds it in what it displaced and keeps it beside the
// server's version.
TEST_F(ContentPlacerTest, AnEditJustBeforeThePlacementIsKeptAsAConflictCopy)
{
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    const std::string target = Full("/dir/new.bin");
    dvtest::QueuedEvents queue(entry);
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.what);
        WriteFile(target, "basis-0123");
        const DBFileInfo base = Record("/dir/new.bin");
        PObject reply = Reply(Received("the server's"), "the server's", false, 1500000000);
        std::string edited;
        // The hook runs later than in the test above, when the placer no longer holds back. The
        // placement therefore succeeds with 0, and no second download is needed to settle the
        // conflict.
        ASSERT_EQ(PlaceEdited(reply, base, &ContentPlacer::SetBeforePlacement, edit, edited), 0);
        EXPECT_EQ(ReadFile(target), "the server's");
        const std::vector<std::string> aside = Aside();
        ASSERT_EQ(aside.size(), 1u);
        const std::string& copy = aside[0];
        EXPECT_NE(copy.find("_pc_"), std::string::npos) << copy;
        EXPECT_NE(copy.find("_Conflict.bin"), std::string::npos) << copy;
        EXPECT_EQ(ReadFile(Full("/dir/" + copy)), edited);
        // Queued as a new local file, to be uploaded.
        EXPECT_EQ(queue.Lines(), std::vector<std::string>{"1 0 /dir/" + copy});
        EXPECT_TRUE(Leftovers().empty());
        ustring kept;
        // The content has been placed, so it must not wait in the bin as well.
        EXPECT_NE(entry.event_db->getFilePathByHashFromRecycle(reply["file"]["hash"].asString(), kept), 1);
        ASSERT_EQ(::unlink(Full("/dir/" + copy).c_str()), 0);
    }
}

// A file the user makes at a path that was empty at the check stays, the
// new content waits for the retry.
TEST_F(ContentPlacerTest, AFileMadeJustBeforeThePlacementIsKeptAndTheDownloadRetried)
{
    const std::string target = Full("/dir/new.bin");
    PObject reply = Reply(Received("the server's"), "the server's", false, 1500000000);
    ContentPlacer placer(handler, DBFileInfo(), patch_errors);
    // The path was empty, so there is no known file to displace. The placement has to fail on a
    // name that exists by now, instead of replacing it as it does for an edited basis.
    placer.SetBeforePlacement([&] { WriteFile(target, "the user's own"); });
    TempFile sign(context.GetSignatureDirectory());
    EXPECT_EQ(placer.ProcessDownload(File(target.c_str()), reply, sign), ERR_CONFLICT_DOWNLOAD);
    EXPECT_EQ(ReadFile(target), "the user's own");
    EXPECT_EQ(FolderNames(Full("/dir")), std::vector<std::string>{"new.bin"});
    ustring kept;
    ASSERT_EQ(entry.event_db->getFilePathByHashFromRecycle(reply["file"]["hash"].asString(), kept), 1);
    EXPECT_EQ(ReadFile(context.GetRecycleBinDir().c_str() + std::string(kept.c_str())), "the server's");
    EXPECT_TRUE(Leftovers().empty());
}

// Without an atomic placement the content is renamed over the target; a
// working folder on another file system than the target (EXDEV for every
// rename) has it copied beside the target, synced, and renamed there.
TEST_F(ContentPlacerTest, WithoutAtomicPlacementTheContentIsRenamedOverTheTarget)
{
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    const std::string target = Full("/dir/new.bin");
    for (const char* rules : {kNoAtomicPlacement, "op=rename error=EXDEV"}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(rules) + (existing ? ", over a file" : ", at an empty path"));
            if (existing)
                WriteFile(target, "basis-0123");
            else
                ::unlink(target.c_str());
            // An existing file needs a record that matches it. With an empty one it would count as
            // the user's own file and be treated as a conflict.
            const DBFileInfo base = existing ? Record("/dir/new.bin") : DBFileInfo();
            PObject reply = Reply(Received("the server's"), "the server's", false, 1500000000);
            const FaultyDisk disk(context, rules);
            ContentPlacer placer(handler, base, patch_errors);
            TempFile sign(context.GetSignatureDirectory());
            ASSERT_EQ(placer.ProcessDownload(File(target.c_str()), reply, sign), 0);
            EXPECT_EQ(ReadFile(target), "the server's");
            // No helper copy may remain beside the target, whichever way the content got there.
            EXPECT_EQ(FolderNames(Full("/dir")), std::vector<std::string>{"new.bin"});
            EXPECT_TRUE(Leftovers().empty());
            // Proves that the atomic way was tried and refused, so the result comes from the
            // fallback. The number of refusals is left open.
            EXPECT_GT(disk.faults.Injected(), 0u);
        }
    }
}

TEST_F(ContentPlacerTest, AParentThatIsALinkIsNeverWrittenThrough)
{
    const std::string outside = dir / "elsewhere";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    // The folder behind the link is real and writable, so following the link would succeed and put
    // the file outside the sync folder.
    ASSERT_EQ(::symlink(outside.c_str(), Full("/dir").c_str()), 0);
    const std::string recv = Received("bytes");
    PObject reply = Reply(recv, "bytes", false, 1500000000);
    EXPECT_EQ(Place(reply), ERR_SYS);
    EXPECT_TRUE(FolderNames(outside).empty());
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ContentPlacerTest, AFolderIsMadeWithItsParentsKeepsItsModeAndTakesItsTime)
{
    Use("/a/b/c", true);
    PObject reply;
    reply["is_dir"] = static_cast<uint64_t>(1);
    // Applied to a folder, a 0 here would remove the search bits and make its contents
    // unreachable. The mode check below shows that it is ignored.
    reply["exec_bit"]["exec_bit"] = static_cast<uint64_t>(0);
    reply["mtime"]["mtime"] = static_cast<uint64_t>(1300000001);
    // FAT stores modification times in steps of two seconds, so the odd 1300000001 is expected
    // back as 1300000000.
    entry.isMSDOS = true;
    context.SetEntry(entry);
    ASSERT_EQ(Place(reply), 0);
    const uint32_t made = 0777u & ~FileMode::ReadUmask();
    EXPECT_EQ(ModeOf(Full("/a/b/c")), made);
    EXPECT_EQ(ModeOf(Full("/a")), made);
    EXPECT_EQ(MtimeOf(Full("/a/b/c")), 1300000000u);
}

TEST_F(ContentPlacerTest, ContentInPlaceThatChangedMeanwhileAsksForANewDownload)
{
    ASSERT_EQ(::mkdir(Full("/dir").c_str(), 0755), 0);
    WriteFile(Full("/dir/new.bin"), "as at the start");
    // Taken before the second write and passed to the placer directly, because Place would build
    // its File afterwards and miss the change.
    const File at_start(Full("/dir/new.bin").c_str());
    WriteFile(Full("/dir/new.bin"), "written meanwhile by the user");
    PObject reply;
    reply["is_dir"] = static_cast<uint64_t>(0);
    reply["file"]["refer_local"] = static_cast<uint64_t>(1);
    ContentPlacer placer(handler, DBFileInfo(), patch_errors);
    TempFile sign(context.GetSignatureDirectory());
    // The reply relies on content already in place, and that content has changed since. The placer
    // reports a conflict and leaves the user's bytes where they are.
    EXPECT_EQ(placer.ProcessDownload(at_start, reply, sign), ERR_CONFLICT_DOWNLOAD);
    EXPECT_EQ(ReadFile(Full("/dir/new.bin")), "written meanwhile by the user");
}

} // namespace
