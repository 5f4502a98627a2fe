/*
 * Covers the sessions, each of which ties a local folder to a view on a connection, and the cached
 * list of server views. Most tests add rows through the fixture, call SystemDB and compare both
 * its answer and the stored rows. Folder matching gets the closest look, since three lookups
 * follow different rules: finding a session by its folder is exact, finding the session that holds
 * a path respects case, and the overlap test ignores ASCII case. The remaining tests cover
 * updates, lists, states and the replacement of views.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/lib/system-db/client-db-log.h"
#include "tests/lib/system-db/system-db-fixture.h"

namespace systemdbtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Reduces sessions to their ids in list order, so ElementsAre can check selection and order
// together.
std::vector<uint64_t> Ids(const std::list<SessionInfo>& sessions)
{
    std::vector<uint64_t> ids;
    for (const SessionInfo& s : sessions)
        ids.push_back(s.session_id);
    return ids;
}

bool Conflicts(const std::string& folder, const std::list<uint64_t>& skip = {})
{
    // Starts as true, so a call that returned without setting it could not pass for a folder free
    // of overlap.
    bool conflict = true;
    EXPECT_EQ(SystemDB::isSyncFolderConflict(folder, conflict, skip), 0) << folder;
    return conflict;
}

TEST_F(SystemDBTest, AFolderIsStoredWithASlashAndFoundOnlyByItself)
{
    const uint64_t conn = AddConnection();
    // The quote in the share name would break a statement that pasted the value into its SQL text.
    const uint64_t id = AddSession("/home/u/Sync", conn, true, "it's share", 11);
    EXPECT_EQ(Raw().One("SELECT sync_folder FROM session_table;"), "/home/u/Sync/");

    SessionInfo read;
    // A marker: if the read assigned this field, the 7 would be gone.
    read.enabled = 7;
    ASSERT_EQ(SystemDB::getSessionInfoBySessionID(id, read), 0);
    EXPECT_EQ(read.session_id, id);
    EXPECT_EQ(read.sync_folder, "/home/u/Sync");
    EXPECT_EQ(read.share_name, "it's share");
    EXPECT_EQ(read.view_id, 11u);
    EXPECT_EQ(read.node_id, 5u);
    EXPECT_EQ(read.share_version, 2);
    EXPECT_EQ(read.conn_id, conn);
    EXPECT_EQ(read.perm_mode, PERM_DOMAIN);
    EXPECT_TRUE(read.is_daemon_enable);
    EXPECT_FALSE(read.is_read_only);
    EXPECT_EQ(read.enabled, 7) << "never stored, never read";

    SessionInfo found;
    // Returns 1 for a match and 0 for none, unlike the lookup by id, which returns 0 in both
    // cases.
    EXPECT_EQ(SystemDB::getSessionInfoByLocalFolder("/home/u/Sync", found), 1);
    EXPECT_EQ(found.session_id, id);
    // Differs from the stored folder by the case of one letter, and the next call asks for its
    // parent; neither counts as the folder itself.
    EXPECT_EQ(SystemDB::getSessionInfoByLocalFolder("/home/u/sync", found), 0);
    EXPECT_EQ(SystemDB::getSessionInfoByLocalFolder("/home/u", found), 0);

    // Trailing separators of an upgraded row are stripped on reading.
    ASSERT_EQ(Raw().Exec("UPDATE session_table SET sync_folder = '/home/u/Sync/\\//';"), SQLITE_OK);
    // The stored text now ends in slash, backslash, slash, slash. Both kinds of separator are
    // removed, however many there are, and the folder reads as before.
    ASSERT_EQ(SystemDB::getSessionInfoBySessionID(id, read), 0);
    EXPECT_EQ(read.sync_folder, "/home/u/Sync");

    // An unknown id is not reported as an error and leaves the struct alone, so a caller has to
    // look at the contents to learn whether a session was found.
    SessionInfo untouched;
    untouched.share_name = "kept";
    EXPECT_EQ(SystemDB::getSessionInfoBySessionID(999, untouched), 0);
    EXPECT_EQ(untouched.share_name, "kept");
}

// updateSessionInfo finds its rows by share and view, not by session id, so one call can change
// several rows.
TEST_F(SystemDBTest, UpdateFindsTheShareWithoutCaseAndReportsTheLowestId)
{
    const uint64_t conn = AddConnection();
    const uint64_t first = AddSession("/a", conn, true, "Photos", 3);
    const uint64_t second = AddSession("/b", conn, true, "photos", 3);
    // Has the same share name but another view, so the update must pass it by.
    const uint64_t other_view = AddSession("/c", conn, true, "Photos", 4);

    SessionInfo info;
    info.share_name = "PHOTOS";
    info.view_id = 3;
    info.conn_id = conn;
    info.sync_folder = "/new";
    info.perm_mode = PERM_ALL;
    info.is_read_only = true;
    info.is_daemon_enable = false;
    ASSERT_EQ(SystemDB::updateSessionInfo(info), 0);
    // Two rows were changed but one id fits into the struct, and it is the lower one.
    EXPECT_EQ(info.session_id, first);
    // The first two rows take the new folder and flags and keep their own spelling of the share
    // name. The folder gains its closing slash on this path too. In perm_mode 0 is PERM_ALL and 1
    // is PERM_DOMAIN, so the third row still shows what AddSession gave it.
    EXPECT_EQ(
        Raw().Query("SELECT id, share_name, sync_folder, perm_mode, is_read_only, is_daemon_enable FROM "
                    "session_table ORDER BY id;"),
        (Rows{{std::to_string(first), "Photos", "/new/", "0", "1", "0"},
              {std::to_string(second), "photos", "/new/", "0", "1", "0"},
              {std::to_string(other_view), "Photos", "/c/", "1", "0", "1"}}));

    clientdbtest::LogCapture log;
    // No row has view 99, so nothing is updated. The 55 is a marker to show that a failed update
    // leaves the caller's id alone.
    info.view_id = 99;
    info.session_id = 55;
    EXPECT_EQ(SystemDB::updateSessionInfo(info), -1);
    EXPECT_EQ(info.session_id, 55u);
    EXPECT_THAT(log.Text(), HasSubstr("cannnot get id for last update session"));
}

TEST_F(SystemDBTest, OverlapIsAboutWholeFolders)
{
    const uint64_t conn = AddConnection();
    // Added as disabled: a session that is switched off still occupies its folder.
    const uint64_t id = AddSession("/home/u/Sync", conn, false);
    // The folder itself, one below it and one above it. Both directions count, because two
    // sessions would otherwise handle the same files.
    for (const char* folder : {"/home/u/Sync", "/home/u/Sync/a", "/home/u"})
        EXPECT_TRUE(Conflicts(folder)) << folder;
    // These share leading characters with the stored folder but no whole path component. With the
    // closing slash, "/home/u/Sync/" is not the start of "/home/u/Sync2/".
    for (const char* folder : {"/home/u/Sync2", "/home/u/Syn", "/home/v", "/home/u/Sync 2"})
        EXPECT_FALSE(Conflicts(folder)) << folder;
    // Sessions named in the skip list are left out, so a session can be checked against the others
    // without meeting itself. 42 and 43 belong to no session and have no effect.
    EXPECT_FALSE(Conflicts("/home/u/Sync", {id}));
    EXPECT_FALSE(Conflicts("/home/u/Sync/a", {42, id, 43}));
    EXPECT_TRUE(Conflicts("/home/u/Sync/a", {42, 43}));
    // ASCII case is ignored on purpose: tasks never differ only in case.
    EXPECT_TRUE(Conflicts("/home/u/SYNC"));
    EXPECT_TRUE(Conflicts("/HOME/u/sync/deeper"));
}

// Three sessions compete: a disabled one, an enabled one, and a later enabled one with the same
// folder. The view ids 1, 12 and 13 tell which of them answered.
TEST_F(SystemDBTest, APathBelongsToTheFirstEnabledTaskHoldingIt)
{
    const uint64_t conn = AddConnection();
    // Stores linked as 1, so that the marker 5 set below would visibly change if the lookup read
    // this column.
    ASSERT_EQ(SystemDB::setLinkByConnection(conn, 1), 0);
    AddSession("/home/u/Off", conn, false, "off", 1);
    const uint64_t id = AddSession("/home/u/Sync", conn, true, "on", 12);
    AddSession("/home/u/Sync", conn, true, "later", 13);

    PathInfo info;
    info.connection_entry.connection_info.linked = 5;
    info.connection_entry.connection_info.version_info.build_number = 77;
    ASSERT_EQ(SystemDB::getPathInfoByPath("/home/u/Sync/a/b.txt", info), 0);
    EXPECT_EQ(info.view_id, 12u);
    // The folder is cut off without its closing slash: "/home/u/Sync/a/b.txt" less "/home/u/Sync"
    // leaves "/a/b.txt", so a relative path begins with a slash.
    EXPECT_EQ(info.relative_path, "/a/b.txt");
    const ConnectionEntry& entry = info.connection_entry;
    EXPECT_EQ(entry.connection_info.conn_id, conn);
    EXPECT_EQ(entry.connection_info.server_ip, "192.0.2.7");
    EXPECT_EQ(entry.connection_info.session, "session-token-1234");
    EXPECT_EQ(entry.connection_info.ssl_signature, "ab:cd");
    EXPECT_EQ(entry.proxy_info.password, "proxy-secret");
    EXPECT_EQ(entry.tunnel_info, FullTunnel());
    // Fields the lookup does not read keep the caller's values.
    EXPECT_EQ(entry.connection_info.linked, 5);
    EXPECT_EQ(entry.connection_info.version_info.build_number, 77);
    (void)id;

    // The paths fail for different reasons: a disabled session, the folder itself instead of
    // something inside it, a name that is merely longer, a different case, and no relation at all.
    // The caller's view_id must survive each failure.
    PathInfo none;
    none.view_id = 3;
    for (const char* path :
         {"/home/u/Off/a.txt", "/home/u/Sync", "/home/u/Sync2/a", "/home/u/SYNC/a", "/x"}) {
        EXPECT_EQ(SystemDB::getPathInfoByPath(path, none), -1) << path;
        EXPECT_EQ(none.view_id, 3u);
    }
}

// Characters that mean something to SQL, LIKE, C or the shell, and names that
// only start alike: each is stored and read back unchanged and meets only
// itself.
TEST_F(SystemDBTest, AwkwardFoldersMatchOnlyThemselves)
{
    // Several entries are there to be confused with each other. As a LIKE pattern "a_b" would also
    // match "axb", and "%" would match every name in the directory; "back" is the start of
    // "back\slash", and two names differ only in the case of their first letter.
    const std::vector<std::string> folders = {
        "/home/u/it's",  "/home/u/100%",       "/home/u/a_b",     "/home/u/axb",     "/home/u/back\\slash",
        "/home/u/back",  "/home/u/with space", "/home/u/Ünïcödé", "/home/u/ünïcödé", "/home/u/Sync",
        "/home/u/Sync2", "/home/u/%",          "/home/u/_",       "/home/u/x",       "/home/u/\"q\"",
    };
    const uint64_t conn = AddConnection();
    // Runs parallel to folders: ids[i] is the session of folders[i], whose view id is 100 + i.
    std::vector<uint64_t> ids;
    for (size_t i = 0; i < folders.size(); ++i)
        ids.push_back(AddSession(folders[i], conn, true, folders[i], 100 + i));

    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        SCOPED_TRACE(folder);
        EXPECT_EQ(Raw().One("SELECT sync_folder FROM session_table WHERE id = ?;", {std::to_string(ids[i])}),
                  folder + "/");
        SessionInfo read;
        ASSERT_EQ(SystemDB::getSessionInfoBySessionID(ids[i], read), 0);
        EXPECT_EQ(read.sync_folder, folder);
        EXPECT_EQ(read.share_name, folder);
        SessionInfo found;
        ASSERT_EQ(SystemDB::getSessionInfoByLocalFolder(folder, found), 1);
        EXPECT_EQ(found.session_id, ids[i]);

        PathInfo info;
        // The file name brings a quote and spaces of its own, so the path as a whole needs care
        // and not just the folder part. The view id shows which session was chosen.
        ASSERT_EQ(SystemDB::getPathInfoByPath(folder + "/f 'x'.txt", info), 0);
        EXPECT_EQ(info.view_id, 100 + i);
        EXPECT_EQ(info.relative_path, "/f 'x'.txt");

        // Nothing but itself overlaps it.
        std::list<uint64_t> others(ids.begin(), ids.end());
        // The list becomes a skip list of every other session. With it, an overlap can come only
        // from the folder's own session; the last check turns this round and skips that one alone.
        others.remove(ids[i]);
        EXPECT_TRUE(Conflicts(folder, others));
        EXPECT_TRUE(Conflicts(folder + "/sub", others));
        EXPECT_FALSE(Conflicts(folder, {ids[i]}));
    }
    // Non-ASCII letters are compared as bytes, even by the case-blind overlap test.
    EXPECT_FALSE(Conflicts("/home/u/ÜNÏCÖDÉ"));
    EXPECT_TRUE(Conflicts("/home/u/IT'S"));
}

TEST_F(SystemDBTest, SessionListsAndStates)
{
    const uint64_t a = AddConnection("bh-a");
    const uint64_t b = AddConnection("bh-b");
    EXPECT_EQ(SystemDB::getMaxSessionId(), 0u);
    const uint64_t s1 = AddSession("/1", a, true);
    const uint64_t s2 = AddSession("/2", b, false);
    const uint64_t s3 = AddSession("/3", b, true);

    // Begins with three default entries, which must be gone after the call: the list is replaced
    // and not appended to.
    std::list<SessionInfo> list(3);
    ASSERT_EQ(SystemDB::getUsedSession(list), 0);
    EXPECT_THAT(Ids(list), ElementsAre(s1, s2, s3));
    ASSERT_EQ(SystemDB::getSessionListByConnectionID(list, b), 0);
    EXPECT_THAT(Ids(list), ElementsAre(s2, s3));
    // A connection id of 0 selects the enabled sessions of all connections, and another value
    // limits them to that connection. An unknown connection such as 77 gives an empty list and
    // still succeeds.
    ASSERT_EQ(SystemDB::getEnabledSession(list, 0), 0);
    EXPECT_THAT(Ids(list), ElementsAre(s1, s3));
    ASSERT_EQ(SystemDB::getEnabledSession(list, b), 0);
    EXPECT_THAT(Ids(list), ElementsAre(s3));
    ASSERT_EQ(SystemDB::getEnabledSession(list, 77), 0);
    EXPECT_THAT(list, IsEmpty());
    EXPECT_EQ(SystemDB::getMaxSessionId(), s3);

    EXPECT_EQ(SystemDB::setReadOnlyBySession(s1), 0);
    EXPECT_EQ(SystemDB::setReadOnlyBySession(s3), 0);
    // The values belong to s1, s2 and s3 in that order, so "1,0,1" shows that s2 was not touched.
    EXPECT_EQ(Raw().One("SELECT group_concat(is_read_only) FROM session_table;"), "1,0,1");
    SystemDB::resetSessionPermission();
    EXPECT_EQ(Raw().One("SELECT group_concat(is_read_only) FROM session_table;"), "0,0,0");

    EXPECT_EQ(SystemDB::setSessionStatus(s3, 2), 0);
    EXPECT_EQ(SystemDB::setSessionErr(s3, -6), 0);
    EXPECT_EQ(SystemDB::setConnectionStatus(b, 1), 0);
    EXPECT_EQ(SystemDB::setConnectionErr(b, -1), 0);
    int st = 9, err = 9, conn_st = 9, conn_err = 9;
    ASSERT_EQ(SystemDB::getSessionStatusAndErr(s3, st, err, conn_st, conn_err), 0);
    // The order is session status, session error, connection status, connection error. The four
    // stored values differ, so two swapped outputs would be noticed.
    EXPECT_EQ(std::vector<int>({st, err, conn_st, conn_err}), std::vector<int>({2, -6, 1, -1}));
    ASSERT_EQ(SystemDB::deleteConnection(b), 0);
    // deleteConnection leaves the session rows in place: s3 is still listed below. The call fails
    // because the connection half of the answer is gone.
    EXPECT_EQ(SystemDB::getSessionStatusAndErr(s3, st, err, conn_st, conn_err), -1);
    EXPECT_EQ(SystemDB::getSessionStatusAndErr(404, st, err, conn_st, conn_err), -1);

    EXPECT_EQ(SystemDB::deleteSession(s2), 0);
    // Deleting a session that no longer exists succeeds, so a caller may repeat the call.
    EXPECT_EQ(SystemDB::deleteSession(s2), 0);
    EXPECT_EQ(Raw().One("SELECT group_concat(id) FROM session_table;"),
              std::to_string(s1) + "," + std::to_string(s3));
    EXPECT_EQ(SystemDB::disableAllSession(), 0);
    // disableAllSession removes the rows; it does not just clear their enabled flag.
    EXPECT_EQ(Raw().One("SELECT count(*) FROM session_table;"), "0");
    // The maximum is taken from the rows present, not from the highest id ever given out, so it
    // falls back to 0.
    EXPECT_EQ(SystemDB::getMaxSessionId(), 0u);
}

// Builds a view whose node id is ten times its view id, so that a mix-up of the two columns shows.
ServerView View(uint64_t view_id, const std::string& name, bool mounted = true)
{
    ServerView v;
    v.view_id = view_id;
    v.node_id = view_id * 10;
    v.conn_id = 999; // never stored: the argument's connection is
    v.name = name;
    v.privilege = ServerView::PRIV_RW;
    v.version = 3;
    v.share_priv_disabled = true;
    v.is_encryption = false;
    v.is_mounted = mounted;
    return v;
}

TEST_F(SystemDBTest, ServerViewsAreReplacedPerConnection)
{
    // The list holds view 1 twice. The later entry replaces the earlier one as a new row, which is
    // why "b" comes first when the views are read back.
    ASSERT_EQ(SystemDB::setServerViewList(1, {View(1, "it's"), View(2, "b", false), View(1, "again")}), 0);
    ASSERT_EQ(SystemDB::setServerViewList(2, {View(5, "other")}), 0);
    std::list<ServerView> views;
    ASSERT_EQ(SystemDB::getServerViewList(1, views), 0);
    ASSERT_EQ(views.size(), 2u);
    const ServerView& b = views.front();
    EXPECT_EQ(b.view_id, 2u);
    EXPECT_EQ(b.node_id, 20u);
    EXPECT_EQ(b.conn_id, 1u);
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.privilege, ServerView::PRIV_RW);
    EXPECT_EQ(b.version, 3);
    EXPECT_TRUE(b.share_priv_disabled);
    EXPECT_FALSE(b.is_encryption);
    EXPECT_FALSE(b.is_mounted);
    EXPECT_EQ(views.back().name, "again") << "the later of two views with one id stays";

    // An empty list changes nothing.
    EXPECT_EQ(SystemDB::setServerViewList(1, {}), -1);
    ASSERT_EQ(SystemDB::getServerViewList(1, views), 0);
    EXPECT_EQ(views.size(), 2u);
    ASSERT_EQ(SystemDB::setServerViewList(1, {View(7, "only")}), 0);
    ASSERT_EQ(SystemDB::getServerViewList(1, views), 0);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views.front().name, "only");

    // A failing row leaves the cached views as they were.
    ASSERT_EQ(Raw().Exec("CREATE TRIGGER refuse BEFORE INSERT ON server_view_table WHEN NEW.name = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              SQLITE_OK);
    // "fine" comes before "bad", so by the time of the failure the old views are deleted and one
    // new view is in. Getting "only" back means that the delete and the inserts share one
    // transaction.
    EXPECT_EQ(SystemDB::setServerViewList(1, {View(8, "fine"), View(9, "bad")}), -1);
    ASSERT_EQ(SystemDB::getServerViewList(1, views), 0);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views.front().name, "only");

    EXPECT_EQ(SystemDB::removeServerViewList(1), 0);
    ASSERT_EQ(SystemDB::getServerViewList(1, views), 0);
    EXPECT_THAT(views, IsEmpty());
    // Connection 2 still has its view, so replacing and removing are limited to the connection
    // that was named.
    ASSERT_EQ(SystemDB::getServerViewList(2, views), 0);
    EXPECT_EQ(views.size(), 1u);
}

} // namespace
} // namespace systemdbtest
