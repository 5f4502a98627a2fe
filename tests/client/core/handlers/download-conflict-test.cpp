/*
 * Checks how a path is judged before a download replaces it, and what is then done on disk.
 * TestDownloadConflict compares the record of the last sync, the local file and the server's reply
 * and returns a verdict; HandleDownloadConflict goes on to move the local item aside, remove it or
 * leave the way free. The tests build the three inputs in that order: write the synced state, take
 * its record, then change the disk. Content the last sync did not see has to survive, under a
 * conflict name if need be.
 */
#include "client/core/handlers/internal/download-conflict.h"

#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/handlers/internal/local-target.h"
#include "tests/client/core/handlers/download-fixture.h"

namespace {

using dvtest::FolderNames;
using dvtest::ReadFile;
using dvtest::WriteFile;

// The one name of folder that holds text, or "".
std::string NameWith(const std::string& folder, const std::string& text)
{
    for (const std::string& name : FolderNames(folder))
        if (name.find(text) != std::string::npos)
            return name;
    return "";
}

class DownloadConflictTest : public dvtest::DownloadFixture {
protected:
    // The server's new state: a file of content, or a folder.
    PObject Server(const std::string& content, bool is_dir = false)
    {
        PObject reply;
        reply["is_dir"] = static_cast<uint64_t>(is_dir);
        if (!is_dir) {
            // The probe lies beside the sync folder, not in it, so it is never taken for a local
            // file. A folder's reply gets no "file" entry at all.
            const std::string probe = dir / "probe";
            WriteFile(probe, content);
            reply["file"]["size"] = static_cast<uint64_t>(content.size());
            reply["file"]["hash"] = Md4(probe).c_str();
        }
        return reply;
    }
};

enum BaseKind { NO_BASE, BASE_FILE, BASE_FOLDER };
// SAME_SIZE_EDIT is there because size alone cannot reveal it: only the content differs. RESIZED
// differs in size from both the base and the server's file.
enum Disk { NOTHING, SAME_AS_BASE, SAME_SIZE_EDIT, RESIZED, AS_SERVER, FOLDER, LINK };

// base × disk × server: the verdict for each state of the path.
TEST_F(DownloadConflictTest, VerdictFollowsBaseDiskAndServer)
{
    using V = DownloadConflict;
    struct Row {
        const char* what;
        BaseKind base;
        Disk disk;
        bool server_dir;
        int verdict;
    };
    // Without a base, whatever is on disk and does not match the server is a conflict. With a
    // base, an unchanged local item gives way with CONFLICT_NONE, even when the server's kind
    // differs, and a local edit that already equals the server's state is ignored. A missing file
    // counts as removed only if a base says it was once there.
    const Row rows[] = {
        {"new file, nothing local", NO_BASE, NOTHING, false, V::CONFLICT_NONE},
        {"new file, local has it", NO_BASE, AS_SERVER, false, V::CONFLICT_IGNORE},
        {"new file, local other bytes of its size", NO_BASE, SAME_SIZE_EDIT, false, V::CONFLICT_RETRY},
        {"new file, local other size", NO_BASE, RESIZED, false, V::CONFLICT_RETRY},
        {"new folder, local folder", NO_BASE, FOLDER, true, V::CONFLICT_IGNORE},
        {"new file, local folder", NO_BASE, FOLDER, false, V::CONFLICT_RETRY},
        {"edit, local unchanged", BASE_FILE, SAME_AS_BASE, false, V::CONFLICT_NONE},
        {"edit, local edited to the server's bytes", BASE_FILE, AS_SERVER, false, V::CONFLICT_IGNORE},
        {"edit, local edited in place", BASE_FILE, SAME_SIZE_EDIT, false, V::CONFLICT_RETRY},
        {"edit, local resized", BASE_FILE, RESIZED, false, V::CONFLICT_RETRY},
        {"edit, local removed", BASE_FILE, NOTHING, false, V::CONFLICT_REMOVED},
        {"file became folder both sides", BASE_FILE, FOLDER, true, V::CONFLICT_IGNORE},
        {"file became local folder, server file", BASE_FILE, FOLDER, false, V::CONFLICT_RETRY},
        {"folder kept, server folder", BASE_FOLDER, FOLDER, true, V::CONFLICT_NONE},
        {"folder kept, server file", BASE_FOLDER, FOLDER, false, V::CONFLICT_NONE},
        {"folder became local file", BASE_FOLDER, RESIZED, false, V::CONFLICT_RETRY},
        {"unchanged file, server folder", BASE_FILE, SAME_AS_BASE, true, V::CONFLICT_NONE},
        {"link with the same name", BASE_FILE, LINK, false, V::CONFLICT_RETRY},
        {"link, no base", NO_BASE, LINK, false, V::CONFLICT_RETRY},
    };
    const std::string base_bytes = "basis-0123";
    const std::string server_bytes = "server-0123456";
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row has a path of its own, /f0, /f1 and so on, so nothing left on disk by one row
        // can affect the next.
        const std::string path = "/f" + std::to_string(n++);
        const std::string full = Full(path);
        if (row.base == BASE_FOLDER)
            ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
        else
            WriteFile(full, base_bytes);
        // Record reads the item from disk, so the base must exist at this point. It is removed
        // right after by both unlink and rmdir, of which only the one that fits its kind succeeds,
        // and the switch then builds the local state from nothing.
        const DBFileInfo record = row.base == NO_BASE ? DBFileInfo() : Record(path);
        ::unlink(full.c_str());
        ::rmdir(full.c_str());
        switch (row.disk) {
        case NOTHING:
            break;
        case SAME_AS_BASE:
            WriteFile(full, base_bytes);
            break;
        case SAME_SIZE_EDIT:
            // The edit must have the size of what it is compared with. Without a base that is the
            // server's 14 bytes, so "basis-0123xxxx"; with one it is the base's 10 bytes, so
            // "basis-9999".
            WriteFile(full, row.base == NO_BASE ? "basis-0123xxxx" : "basis-9999");
            break;
        case RESIZED:
            WriteFile(full, "resized by the user");
            break;
        case AS_SERVER:
            WriteFile(full, server_bytes);
            break;
        case FOLDER:
            ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
            break;
        case LINK:
            // Two rows use a link, so the second finds this folder already made.
            ASSERT_TRUE(::mkdir((dir / "same").c_str(), 0755) == 0 || errno == EEXIST);
            // The link's target has the same name and the server's very bytes. A check that
            // followed the link would answer CONFLICT_IGNORE; the expected CONFLICT_RETRY shows
            // that the link itself is judged.
            WriteFile(dir / "same" + path, server_bytes);
            ASSERT_EQ(::symlink((dir / "same" + path).c_str(), full.c_str()), 0);
            break;
        }
        Use(path, row.server_dir);
        DownloadConflict conflict(context, 3);
        EXPECT_EQ(
            conflict.TestDownloadConflict(File(full.c_str()), record, Server(server_bytes, row.server_dir)),
            row.verdict);
    }
}

TEST_F(DownloadConflictTest, AnEditedFileIsMovedAsideUnderAConflictName)
{
    WriteFile(Full("/doc.txt"), "basis");
    // The record has to be taken before the second write; taken after it, the edit would look like
    // the synced state and not be a conflict.
    const DBFileInfo record = Record("/doc.txt");
    WriteFile(Full("/doc.txt"), "the user's edit");
    Use("/doc.txt");
    DownloadConflict conflict(context, 3);
    EXPECT_EQ(conflict.HandleDownloadConflict(File(Full("/doc.txt").c_str()), record, Server("the server's")),
              0);
    EXPECT_EQ(ReadFile(Full("/doc.txt")), "");
    const std::string aside = NameWith(root, "_Conflict");
    ASSERT_NE(aside, "");
    // The conflict name puts the computer name after the stem, here "pc" from the fixture's
    // connection, and keeps the extension last, so the copy still opens as the same kind of file.
    EXPECT_EQ(aside.rfind("doc_pc_", 0), 0u) << aside;
    EXPECT_EQ(aside.substr(aside.size() - 4), ".txt");
    EXPECT_EQ(ReadFile(root + "/" + aside), "the user's edit");
}

TEST_F(DownloadConflictTest, ALinkAtTheTargetIsMovedAsideItselfAndItsTargetKept)
{
    // The target lies outside the sync folder, so any change to it would reach beyond what the
    // client may touch.
    const std::string outside = dir / "outside.txt";
    WriteFile(outside, "not the user's sync folder");
    ASSERT_EQ(::symlink(outside.c_str(), Full("/a.txt").c_str()), 0);
    Use("/a.txt");
    DownloadConflict conflict(context, 3);
    EXPECT_EQ(conflict.HandleDownloadConflict(File(Full("/a.txt").c_str()), DBFileInfo(), Server("x")), 0);
    EXPECT_FALSE(IsFileExist(Full("/a.txt").c_str()));
    // Its target's other name is no case change of its own.
    const std::string aside = NameWith(root, "_Conflict");
    ASSERT_NE(aside, "");
    EXPECT_EQ(aside.rfind("a_pc_", 0), 0u) << aside;
    EXPECT_EQ(NameWith(root, "CaseConflict"), "");
    // What was moved is still a link, so the move renamed it and did not copy the content behind
    // it.
    EXPECT_TRUE(LocalTarget::IsLink((root + "/" + aside).c_str()));
    EXPECT_EQ(ReadFile(outside), "not the user's sync folder");

    // A dangling link is in the way just the same.
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), Full("/b.txt").c_str()), 0);
    Use("/b.txt");
    EXPECT_EQ(conflict.HandleDownloadConflict(File(Full("/b.txt").c_str()), DBFileInfo(), Server("x")), 0);
    // lstat looks at the link itself. stat would fail on a dangling link even if it were still in
    // place, and so prove nothing.
    struct stat st;
    EXPECT_NE(::lstat(Full("/b.txt").c_str(), &st), 0);
}

// The server turns a synced folder into a file: the folder goes only when
// the last sync saw everything in it.
TEST_F(DownloadConflictTest, AFolderBecomingAFileIsRemovedOnlyWhenItHoldsNothingUnsynced)
{
    for (const bool unsynced : {false, true}) {
        SCOPED_TRACE(unsynced ? "holding an unsynced file" : "all synced");
        const std::string path = unsynced ? "/kept" : "/gone";
        ASSERT_EQ(::mkdir(Full(path).c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(Full(path + "/sub").c_str(), 0755), 0);
        WriteFile(Full(path + "/sub/a"), "synced");
        // Every level gets its record, the subfolder included, so that in the second round the
        // file "new" is the only item without one.
        Store(Record(path));
        Store(Record(path + "/sub"));
        Store(Record(path + "/sub/a"));
        if (unsynced)
            WriteFile(Full(path + "/sub/new"), "only here");
        // The base handed over below comes from the context, so the records are stored before the
        // context is set up for this path.
        Use(path);
        DownloadConflict conflict(context, 3);
        EXPECT_EQ(conflict.HandleDownloadConflict(File(Full(path).c_str()), context.GetDatabaseInfo(),
                                                  Server("file")),
                  0);
        EXPECT_FALSE(IsFileExist(Full(path).c_str()));
        // substr drops the leading slash: "/kept" is looked for as "kept_pc_".
        const std::string aside = NameWith(root, path.substr(1) + "_pc_");
        if (unsynced) {
            // One unsynced file keeps the whole tree, the synced "a" with it; the folder is moved
            // as a unit and not sorted file by file.
            ASSERT_NE(aside, "");
            EXPECT_EQ(ReadFile(root + "/" + aside + "/sub/new"), "only here");
            EXPECT_EQ(ReadFile(root + "/" + aside + "/sub/a"), "synced");
        } else {
            EXPECT_EQ(aside, "");
        }
    }
    // Nothing is left behind in the working folder.
    EXPECT_EQ(FolderNames(Working()), std::vector<std::string>{"#QuilRecycle"});
}

TEST_F(DownloadConflictTest, AFolderWhoseFileChangedSinceTheSyncIsKept)
{
    ASSERT_EQ(::mkdir(Full("/d").c_str(), 0755), 0);
    WriteFile(Full("/d/a"), "synced");
    Store(Record("/d"));
    DBFileInfo file = Record("/d/a");
    // The record is changed instead of the file: it says 1 byte while the disk holds 6. The
    // mismatch then does not hang on two writes getting different modification times.
    file.fileSize = 1; // the user has written to it since
    Store(file);
    Use("/d");
    DownloadConflict conflict(context, 3);
    // This check decides between removing the folder and moving it aside, so one file that differs
    // from its record is enough to keep everything.
    EXPECT_FALSE(conflict.MatchesRecords(Full("/d").c_str()));
    EXPECT_EQ(
        conflict.HandleDownloadConflict(File(Full("/d").c_str()), context.GetDatabaseInfo(), Server("f")), 0);
    EXPECT_NE(NameWith(root, "d_pc_"), "");
}

TEST_F(DownloadConflictTest, AnUnchangedFileBecomingAFolderIsRemoved)
{
    WriteFile(Full("/x"), "synced");
    const DBFileInfo record = Record("/x");
    Use("/x", true);
    DownloadConflict conflict(context, 3);
    // The verdict for an unchanged file is CONFLICT_NONE, yet the file must still go, since a
    // folder cannot be made under a name a file holds. As its content was synced, no conflict copy
    // is left.
    EXPECT_EQ(conflict.HandleDownloadConflict(File(Full("/x").c_str()), record, Server("", true)), 0);
    EXPECT_FALSE(IsFileExist(Full("/x").c_str()));
    EXPECT_EQ(FolderNames(root).size(), 1u); // only the working folder
}

} // namespace
