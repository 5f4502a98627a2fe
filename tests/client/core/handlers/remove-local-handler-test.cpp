/*
 * Drives the handler that carries out a server's removal on the local disk, and checks what
 * becomes of files the user has changed since the last sync. A test first records items as synced,
 * then alters disk or records, puts a server removal into the shared context and calls Handle.
 * Results are read from four places: the disk, the recycle bin, the event database and the
 * controller. Follow-up work is left in the controller as a callback, which a test has to run
 * before the resulting events can be read from the queue.
 */
#include "client/core/handlers/internal/remove-local-handler.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/callbacks/create-event-callback.h"
#include "client/core/handlers/internal/expand-server-delete-handler.h"
#include "client/core/working-directory/working-directory.h"
#include "tests/client/core/handlers/download-fixture.h"
#include "tests/client/core/handlers/queued-events.h"
#include "tests/client/eventdb/event-db-fixture.h"

namespace {

using dvtest::FolderNames;
using dvtest::ReadFile;
using dvtest::SessionEvent;
using dvtest::UseEvent;
using dvtest::WriteFile;
using eventdbtest::RawDb;
using eventdbtest::Rows;

class RemoveLocalHandlerTest : public dvtest::DownloadFixture {
protected:
    // The base set-up comes first because the queue is built on its session entry and the handler
    // is tied to its context and controller.
    void SetUp() override
    {
        DownloadFixture::SetUp();
        queue = std::make_unique<dvtest::QueuedEvents>(entry);
        remove.SetContext(context);
        remove.SetWorkerController(controller);
    }

    // The server's removal of path at max id 20.
    void Removed(const std::string& path, bool is_dir = false)
    {
        Event event =
            SessionEvent(entry, Event::EV_REMOVE, Event::F_SERVER | (is_dir ? Event::F_DIR : 0u), path);
        // Records made by the fixture carry sync id 10, so a removal at 20 is newer than them
        // unless a test raises their ids.
        event.m_sync_id = event.m_max_id = 20;
        UseEvent(context, entry, event);
    }

    // Files with their content and folders (a path ending in "/"), all
    // recorded as synced as they are now.
    void Synced(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths) {
            // The trailing slash is a mark for this helper and is cut off before use: "/d/s/"
            // makes the folder and the record "/d/s".
            if (path.back() == '/') {
                ASSERT_EQ(FSMKDirP(Full(path.substr(0, path.size() - 1)).c_str()), 0);
                Store(Record(path.substr(0, path.size() - 1)));
            } else {
                // The path is part of the content, so a test can tell which file ended up under a
                // changed name in the recycle bin.
                WriteFile(Full(path), "content of " + path);
                Store(Record(path));
            }
        }
    }

    std::string Bin() const { return Working() + "/#QuilRecycle"; }
    // Read straight from the database file and sorted by path, so expected rows can be written in
    // a fixed order whatever order the handler inserted them in.
    Rows RecycleRows() const
    {
        return RawDb(dir / "event.sqlite")
            .Query("SELECT relPath, path FROM recycle_bin_table ORDER BY relPath");
    }
    std::vector<std::string> EventPaths() const { return RawDb(dir / "event.sqlite").Paths("event_table"); }
    // Looks the session up in the registry again, since the test's own entry is a separate object
    // that need not show what the handler stored there.
    uint32_t RecycleTime() const
    {
        Registry::Entry now;
        EXPECT_EQ(Registry::getInstance().Find(entry.sess_id, now), 1);
        return now.recycle_time;
    }

    std::unique_ptr<dvtest::QueuedEvents> queue;
    RemoveLocalHandler remove;
};

TEST_F(RemoveLocalHandlerTest, AnUnchangedFileGoesToTheRecycleBinAndTheEarliestRecycleTimeStays)
{
    Synced({"/a.txt", "/b.txt"});
    Removed("/a.txt");
    ASSERT_EQ(remove.Handle(), ERR_OK);
    EXPECT_FALSE(IsFileExist(Full("/a.txt").c_str()));
    const std::vector<std::string> bin = FolderNames(Bin());
    ASSERT_EQ(bin.size(), 1u);
    // The bin holds the file under an eight-character name instead of its own; the database row
    // checked below is what links "/a.txt" to that name.
    EXPECT_EQ(bin[0].size(), 8u);
    EXPECT_EQ(ReadFile(Bin() + "/" + bin[0]), "content of /a.txt");
    EXPECT_EQ(RecycleRows(), (Rows{{"/a.txt", "/" + bin[0]}}));
    EXPECT_EQ(EventPaths(), (std::vector<std::string>{"/", "/b.txt"}));
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_SERVER_REMOVE);
    const uint32_t first = RecycleTime();
    EXPECT_NE(first, 0u);

    // A recycle time that is already set must survive later removals. With 1000 in place, the
    // removal of "/b.txt" adds a second row but leaves the time at 1000.
    Registry::getInstance().UpdateRecycleTime(entry, 1000);
    Removed("/b.txt");
    ASSERT_EQ(remove.Handle(), ERR_OK);
    EXPECT_EQ(RecycleTime(), 1000u);
    EXPECT_EQ(RecycleRows().size(), 2u);
}

TEST_F(RemoveLocalHandlerTest, AnUnchangedFolderMovesWholeWithARowPerFile)
{
    Synced({"/d/", "/d/a", "/d/s/", "/d/s/b", "/other"});
    Removed("/d", true);
    ASSERT_EQ(remove.Handle(), ERR_OK);
    EXPECT_FALSE(IsFileExist(Full("/d").c_str()));
    const std::vector<std::string> bin = FolderNames(Bin());
    ASSERT_EQ(bin.size(), 1u);
    EXPECT_EQ(ReadFile(Bin() + "/" + bin[0] + "/s/b"), "content of /d/s/b");
    const std::string name = "/" + bin[0];
    // The folder and each file below it get a row whose path follows the moved tree, such as
    // "/d/s/b" at the bin name plus "/s/b". The subfolder "/d/s" gets none.
    EXPECT_EQ(RecycleRows(), (Rows{{"/d", name}, {"/d/a", name + "/a"}, {"/d/s/b", name + "/s/b"}}));
    EXPECT_EQ(EventPaths(), (std::vector<std::string>{"/", "/other"}));
    EXPECT_TRUE(queue->Lines().empty());
}

// A folder matches its record whatever it holds: what is new or changed in
// it must neither go to the recycle bin (to be purged later) nor be lost.
TEST_F(RemoveLocalHandlerTest, NewAndChangedFilesStayWithTheirFoldersAndAreUploadedAgain)
{
    // One folder for each outcome: "sub" is unchanged and can go whole, "keep" will hold a new
    // file and must stay, and "/d" itself stays because of both the edit and what is below it.
    Synced({"/d/", "/d/edit.txt", "/d/same.txt", "/d/sub/", "/d/sub/old.txt", "/d/keep/", "/d/keep/old.txt"});
    // The new text has 44 bytes against the 22 that were synced, so the edit shows by size even
    // when both writes fall in the same second.
    WriteFile(Full("/d/edit.txt"), "the user's edit, longer than the synced text");
    WriteFile(Full("/d/keep/new.txt"), "new");
    // A link to a folder outside the sync folder. It must be kept as an item of its own: the
    // uploads below name the link and nothing from behind it.
    ASSERT_EQ(::symlink("/etc", Full("/d/link").c_str()), 0);
    Removed("/d", true);
    ASSERT_EQ(remove.Handle(), ERR_OK);

    EXPECT_EQ(ReadFile(Full("/d/edit.txt")), "the user's edit, longer than the synced text");
    EXPECT_EQ(ReadFile(Full("/d/keep/new.txt")), "new");
    EXPECT_FALSE(IsFileExist(Full("/d/same.txt").c_str()));
    EXPECT_FALSE(IsFileExist(Full("/d/sub").c_str()));
    EXPECT_FALSE(IsFileExist(Full("/d/keep/old.txt").c_str()));
    EXPECT_TRUE(IsFileExist(Full("/d/link").c_str()));
    // Three entries but four rows: "same.txt" and "keep/old.txt" move singly, while "sub" moves as
    // one entry and has rows for itself and its file.
    EXPECT_EQ(FolderNames(Bin()).size(), 3u);
    std::vector<std::string> recycled;
    for (const auto& row : RecycleRows())
        recycled.push_back(row[0]);
    EXPECT_EQ(recycled,
              (std::vector<std::string>{"/d/keep/old.txt", "/d/same.txt", "/d/sub", "/d/sub/old.txt"}));
    // The kept items lose their records too, so that nothing below "/d" still counts as synced
    // when the uploads are handled.
    EXPECT_EQ(EventPaths(), (std::vector<std::string>{"/"}));
    ASSERT_NE(controller.GetErrorCallback(), nullptr);
    controller.GetErrorCallback()->Exec(context);
    std::vector<std::string> uploads = queue->Lines();
    // Sorted because the order of the uploads is not part of what is checked. The second number is
    // 1 for the two folders and 0 for the files and the link.
    std::sort(uploads.begin(), uploads.end());
    EXPECT_EQ(uploads, (std::vector<std::string>{"3 0 /d/edit.txt", "3 0 /d/keep/new.txt", "3 0 /d/link",
                                                 "3 1 /d", "3 1 /d/keep"}));
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_SERVER_REMOVE);
    EXPECT_NE(RecycleTime(), 0u);
}

// The same removal again, as a merged event brings it, finds the folder
// without records: it stays, with what it holds, and is uploaded.
TEST_F(RemoveLocalHandlerTest, AFolderWithoutRecordsStaysWholeAndIsUploaded)
{
    Synced({"/d/", "/d/same.txt"});
    WriteFile(Full("/d/new.txt"), "new");
    Removed("/d", true);
    ASSERT_EQ(remove.Handle(), ERR_OK);
    // Empties the queue so that the checks further down see just what the second removal brings.
    queue->Drain();
    ASSERT_EQ(FolderNames(Bin()).size(), 1u);

    // Without this, the callback left by the first removal could be taken for one made by the
    // second.
    controller.Reset();
    Removed("/d", true);
    ASSERT_EQ(remove.Handle(), ERR_OK);
    EXPECT_TRUE(queue->Lines().empty());
    ASSERT_NE(controller.GetErrorCallback(), nullptr);
    controller.GetErrorCallback()->Exec(context);
    EXPECT_EQ(ReadFile(Full("/d/new.txt")), "new");
    // The exact list also rules out a conflict copy beside the folder.
    EXPECT_EQ(FolderNames(root), (std::vector<std::string>{kWorkingDirectoryName, "d"}));
    EXPECT_EQ(FolderNames(Bin()).size(), 1u);
    // Both events name the folder itself. With no records to compare against, "new.txt" gets no
    // event of its own, unlike the kept files in the test above.
    EXPECT_EQ(queue->Lines(), (std::vector<std::string>{"3 1 /d", "1 5 /d"}));
}

TEST_F(RemoveLocalHandlerTest, AnEditedOrUnknownFileIsKeptAsAConflictCopy)
{
    struct Case {
        const char* name;
        bool recorded;
    };
    for (const Case& c : {Case{"edited", true}, Case{"unknown", false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/") + c.name + ".txt";
        Synced({path});
        if (!c.recorded) {
            // With its record gone, the file looks like one that was never synced, although it
            // lies at the path the server removes.
            ASSERT_EQ(entry.event_db->rmLocalEventInfo(path.c_str()), 0);
        }
        WriteFile(Full(path), "the user's edit");
        Removed(path);
        ASSERT_EQ(remove.Handle(), ERR_OK);
        EXPECT_FALSE(IsFileExist(Full(path).c_str()));
        bool found = false;
        for (const std::string& n : FolderNames(root)) {
            // The rest of the copy's name varies, so the match asks for a start such as
            // "edited_pc_" and for "_Conflict" somewhere after it.
            if (n.rfind(std::string(c.name) + "_pc_", 0) == 0 && n.find("_Conflict") != std::string::npos) {
                found = true;
                EXPECT_EQ(ReadFile(Full("/" + n)), "the user's edit");
            }
        }
        EXPECT_TRUE(found);
        DBFileInfo record;
        // An existing record is kept and a missing one is not created: the lookup gives 1 for
        // "edited" and 0 for "unknown".
        EXPECT_EQ(entry.event_db->getEventInfo(path.c_str(), record), c.recorded ? 1 : 0);
    }
    EXPECT_TRUE(RecycleRows().empty());
    // The user's text went into the conflict copy, so the bin must not hold a second one.
    EXPECT_TRUE(FolderNames(Bin()).empty());
}

// A record may keep no mtime (0) for a file written in the second it was
// looked at, and a touch changes only the mtime: the content decides
// whether the user changed the file, not the mtime alone.
TEST_F(RemoveLocalHandlerTest, AFileWhoseMtimeAloneDiffersFromItsRecordIsRemovedByItsContent)
{
    struct Case {
        const char* name;
        bool no_recorded_mtime;
        const char* now; // the content at removal; null: as synced
        bool kept;
    };
    const auto touch = [this](const std::string& path) {
        // The access time is left alone and the modification time set to a fixed past second,
        // which is sure to differ from the one just recorded.
        const timespec times[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Full(path).c_str(), times, 0), 0);
    };
    // The rewritten texts differ from the synced ones in letter case alone. "CONTENT OF
    // /rewritten.txt" and "content of /rewritten.txt" are both 25 bytes long, so neither size nor
    // a missing mtime can reveal the change; the bytes have to be compared.
    for (const Case& c : {Case{"racy", true, nullptr, false}, Case{"touched", false, nullptr, false},
                          Case{"rewritten", false, "CONTENT OF /rewritten.txt", true},
                          Case{"racy-rewritten", true, "CONTENT OF /racy-rewritten.txt", true}}) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string("/") + c.name + ".txt";
        // Done by hand instead of through Synced because the record has to be altered before it is
        // stored.
        WriteFile(Full(path), "content of " + path);
        DBFileInfo record = Record(path);
        if (c.no_recorded_mtime)
            record.localFileModTime = 0;
        Store(record);
        if (c.now != nullptr)
            WriteFile(Full(path), c.now);
        // Comes after any rewrite, since writing would set a new modification time and undo it.
        if (!c.no_recorded_mtime)
            touch(path);
        Removed(path);
        ASSERT_EQ(remove.Handle(), ERR_OK);
        EXPECT_FALSE(IsFileExist(Full(path).c_str()));
        bool conflict_copy = false;
        // Copies from earlier cases are still in the folder. The underscore after the name keeps
        // "racy" from matching a copy of "racy-rewritten".
        for (const std::string& n : FolderNames(root))
            conflict_copy |= n.rfind(std::string(c.name) + "_pc_", 0) == 0;
        EXPECT_EQ(conflict_copy, c.kept);
        bool recycled = false;
        // Rows pile up from case to case, so the test looks for this path instead of comparing the
        // whole table.
        for (const auto& row : RecycleRows())
            recycled |= row[0] == path;
        EXPECT_EQ(recycled, !c.kept);
    }

    // The same inside a removed folder: it goes whole.
    Synced({"/d/", "/d/s/", "/d/s/b"});
    // Replaces the record Synced has just stored with one that has no modification time. The file
    // must then not count as changed and hold back its folder.
    DBFileInfo racy = Record("/d/s/b");
    racy.localFileModTime = 0;
    Store(racy);
    Removed("/d", true);
    ASSERT_EQ(remove.Handle(), ERR_OK);
    EXPECT_FALSE(IsFileExist(Full("/d").c_str()));
    bool recycled = false;
    for (const auto& row : RecycleRows())
        recycled |= row[0] == "/d/s/b";
    EXPECT_TRUE(recycled);
}

TEST_F(RemoveLocalHandlerTest, AGoneItemDropsItsRecordsAndAStaleRemovalLeavesTheItem)
{
    Synced({"/gone.txt", "/d/", "/d/x", "/f.txt"});
    ASSERT_EQ(::unlink(Full("/gone.txt").c_str()), 0);
    Removed("/gone.txt");
    ASSERT_EQ(remove.Handle(), ERR_OK);
    // The file was already off the disk, so the handler removed nothing and has nothing to tell
    // the user, though it still drops the record.
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_NONE);

    // The database knows a newer server state of both, the folder's own
    // made after the removal (it came back on the server).
    for (const char* path : {"/d", "/f.txt"}) {
        // Sync id 25 lies above the removal's 20, so each item's own version is newer than the
        // removal.
        DBFileInfo record = Record(path);
        record.syncID = 25;
        record.maxSyncID = 30;
        Store(record);
    }
    controller.Reset();
    Removed("/f.txt");
    ASSERT_EQ(remove.Handle(), ERR_OK);
    EXPECT_EQ(controller.GetErrorCallback(), nullptr);
    Removed("/d", true);
    ASSERT_EQ(remove.Handle(), ERR_OK);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DONE);
    // A stale removal of a file ends there, but below a folder there may still be items older than
    // 20. The folder is therefore handed on with the removal's sync id for each of them to be
    // judged by.
    const auto* expand = dynamic_cast<const CreateEventCallback*>(controller.GetErrorCallback());
    ASSERT_NE(expand, nullptr);
    EXPECT_EQ(expand->GetType(), CreateEventCallback::EV_EXPAND_SERVER_DELETE);
    EXPECT_EQ(expand->GetPath(), "/d");
    EXPECT_EQ(expand->GetSyncId(), 20u);

    EXPECT_TRUE(IsFileExist(Full("/d/x").c_str()));
    EXPECT_TRUE(IsFileExist(Full("/f.txt").c_str()));
    // "/d/x" has sync id 10 and is older than the removal, yet is still here: Handle leaves it to
    // the expansion, which has not run.
    EXPECT_EQ(EventPaths(), (std::vector<std::string>{"/", "/d", "/d/x", "/f.txt"}));
    EXPECT_TRUE(FolderNames(Bin()).empty());
}

// A kept file went up again before its folder's removal was carried out:
// its newer record raised the folder's, but the folder itself is gone from
// the server. What is older than the removal goes, the newer file stays,
// and the folder is uploaded anew instead of being taken for synced by its
// old record, which would leave it off the server for good.
TEST_F(RemoveLocalHandlerTest, AFolderGoneFromTheServerWithNewerWorkBelowIsUploadedAnew)
{
    Synced({"/d/", "/d/old.txt", "/d/kept.txt"});
    DBFileInfo kept = Record("/d/kept.txt");
    // Storing this raises the folder's max id to 30 while its own sync id stays 10, as the asserts
    // below confirm. The removal's 20 lies between the two, which sets this folder apart from the
    // returned one above, whose sync id was 25.
    kept.syncID = kept.maxSyncID = 30;
    Store(kept);
    ASSERT_EQ(entry.event_db->getEventInfo("/d", kept), 1);
    ASSERT_EQ(kept.syncID, 10u);
    ASSERT_EQ(kept.maxSyncID, 30u);
    Removed("/d", true);
    ASSERT_EQ(remove.Handle(), ERR_OK);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DONE);
    ASSERT_NE(controller.GetErrorCallback(), nullptr);
    controller.GetErrorCallback()->Exec(context);
    const std::vector<Event> queued = queue->Drain();
    ASSERT_EQ(queued.size(), 1u);
    Event removal = queued[0];
    EXPECT_EQ(removal.m_type, Event::EV_REMOVE);
    // The event carries the removal's ids and a flag for the expansion, so that the work can be
    // done later without the original event.
    EXPECT_EQ(removal.m_mode, Event::F_DIR | Event::F_SERVER | Event::F_SERVER_SUBDIR_RESCAN_STAT);
    EXPECT_EQ(removal.m_sync_id, 20u);
    EXPECT_EQ(removal.m_max_id, 20u);

    // As a worker takes it from the pool.
    ExpandServerDeleteHandler expand;
    expand.SetContext(context);
    expand.SetWorkerController(controller);
    // Clears the removal's callback, so the one run below is sure to come from the expansion.
    controller.Reset();
    UseEvent(context, entry, removal);
    ASSERT_TRUE(expand.TakesEvent());
    ASSERT_EQ(expand.Handle(), ERR_OK);
    ASSERT_NE(controller.GetErrorCallback(), nullptr);
    controller.GetErrorCallback()->Exec(context);
    std::vector<std::string> follow_ups = queue->Lines();
    std::sort(follow_ups.begin(), follow_ups.end());
    // "old.txt" at 10 is older than 20 and gets a removal of its own; "kept.txt" at 30 gets no
    // event. The line for "/d" is the same upload line as in the tests above.
    EXPECT_EQ(follow_ups, (std::vector<std::string>{"2 2 /d/old.txt", "3 1 /d"}));
    DBFileInfo folder;
    ASSERT_EQ(entry.event_db->getEventInfo("/d", folder), 1);
    EXPECT_EQ(folder.syncID, 0u) << "no longer taken for synced";
    EXPECT_TRUE(IsFileExist(Full("/d/kept.txt").c_str()));
}

TEST_F(RemoveLocalHandlerTest, TheSyncFolderAndPathsLeavingItAreNeverTouched)
{
    Synced({"/a"});
    const std::string outside = dir / "outside";
    WriteFile(outside, "not ours");
    // The sync folder itself, a path that climbs out of it, and the recycle bin inside the working
    // folder.
    for (const char* path : {"/", "/../outside", "/.QuillmarWorkingDirectory/#QuilRecycle"}) {
        SCOPED_TRACE(path);
        Removed(path, true);
        // The result is ignored on purpose: what counts is that disk and records come out
        // unchanged.
        remove.Handle();
    }
    EXPECT_EQ(ReadFile(outside), "not ours");
    EXPECT_TRUE(IsFileExist(Full("/a").c_str()));
    EXPECT_TRUE(IsFileExist(Bin().c_str()));
    EXPECT_EQ(EventPaths(), (std::vector<std::string>{"/", "/a"}));
}

} // namespace
