/*
 * Tests of the filtered records that FileEventDB keeps in local_filter_table and
 * server_filter_table, beside the path records of event_table. The plain tests check which codes
 * count as a filter type and how an Event turns into a FilteredEvent and back. The fixture tests
 * write filtered records, or path records through Put, and check the outcome through the query
 * methods or through RawDb, which reads the tables with SQL and so does not lean on the methods
 * under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/client/eventdb/event-db-fixture.h"

namespace {

using namespace eventdbtest;

class FilteredEvents : public EventDbTest {
protected:
    // The numbers all differ, so a column bound or read in the wrong place shows up as a wrong
    // value. is_server has to agree with the table the caller writes to, since the set methods
    // refuse a record of the other side. The name follows from the path: "/a/b" is stored under
    // the name "b".
    static FilteredEvent Record(bool is_server, const std::string& path, FilteredEvent::FilterType type,
                                int file_type = 0)
    {
        FilteredEvent f;
        f.is_server = is_server;
        f.is_exist = true;
        f.filter_type = type;
        f.path = path;
        f.name = BaseName(ustring(path));
        f.file_type = file_type;
        f.sync_id = 11;
        f.max_sync_id = 12;
        f.file_size = 13;
        f.file_hash = "hash";
        f.m_time = 14;
        return f;
    }
    // Serves both FilteredEvent and DBFileInfo, which each have a path with str(). Sorting frees
    // the expectations from the order in which rows come back. Duplicates are kept, so a path
    // returned twice fails the comparison.
    template <typename T>
    static std::vector<std::string> PathsOf(const std::vector<T>& records)
    {
        std::vector<std::string> paths;
        for (const T& r : records)
            paths.push_back(r.path.str());
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

// The accepted codes form no single range: -264 and -267 are accepted, -265 and -266 between them
// are not. The sign counts too, as -259 is accepted and 259 refused.
TEST(FilterType, OnlyPatternAndSizeRulesAreRecorded)
{
    for (const int code :
         {-259, -515, -771, -1027, -260, -261, -262, -263, -264, -267, -523, -779, -1035, -65795})
        EXPECT_TRUE(FileEventDB::IsValidFilterType(code)) << code;
    for (const int code : {0, -1, -2, -256, -257, -258, -265, -266, -268, -511, -512, 1, 259, 65536})
        EXPECT_FALSE(FileEventDB::IsValidFilterType(code)) << code;
}

// The values differ from field to field, so a conversion that swaps two of them is noticed. m_opt
// and m_mac_attr_size get values that do not survive the round trip, and m_mode is left alone so
// that a caller can mark the event itself.
Event SampleEvent(Event::Type type)
{
    Event ev;
    ev.m_type = type;
    ev.m_sync_id = 21;
    ev.m_max_id = 22;
    ev.m_data_size = 23;
    ev.m_time = 24;
    ev.m_data_hash = "content";
    ev.m_path = "/docs/file.txt";
    ev.m_opt = "/elsewhere";
    ev.m_mac_attr_hash = "mac";
    ev.m_mac_attr_size = 25;
    ev.m_sess_id = 3;
    ev.m_exec_bit = 1;
    ev.m_privilege.unix_mode = {501, 20, 0644};
    ev.m_privilege.quil_acl.quil_acl = "acl text";
    ev.m_privilege.quil_acl.quil_acl_hash = "acl hash";
    ev.m_privilege.share_priv.share_priv_disabled = 1;
    ev.m_privilege.share_priv.share_priv_deny_list = "deny";
    ev.m_privilege.share_priv.share_priv_ro_list = "ro";
    ev.m_privilege.share_priv.share_priv_rw_list = "rw";
    ev.m_privilege.share_priv.share_priv_hash = "share hash";
    return ev;
}

// A filtered record keeps whether the path exists, not which kind of event brought it. A create
// therefore comes back as a modify, while a remove stays a remove.
TEST(FilteredEventConversion, RoundTripGivesAModifyEvent)
{
    const Event created = SampleEvent(Event::EV_CREATE);
    const FilteredEvent f = FileEventDB::ToFilteredEvent(created, FilteredEvent::FILTERED_SELECTIVE_SYNC);
    EXPECT_FALSE(f.is_server);
    EXPECT_TRUE(f.is_exist);
    EXPECT_EQ(f.name, "file.txt");
    EXPECT_EQ(f.inode, 0u);
    EXPECT_EQ(f.filter_type, FilteredEvent::FILTERED_SELECTIVE_SYNC);
    const Event back = FileEventDB::ToEvent(f, 9);
    // Starting from the original and patching only the expected differences means that the other
    // compared fields must survive unchanged. The session id comes from the second argument of
    // ToEvent, here 9 instead of 3.
    Event want = created;
    want.m_type = Event::EV_MODIFY;
    want.m_sess_id = 9;
    want.m_opt = "";
    want.m_mac_attr_size = 0;
    EXPECT_EQ(back, want) << back.toString();

    // The removal also carries the server mark through is_server, and it must return as F_SERVER
    // alone in m_mode, with no folder bit added.
    Event removed = SampleEvent(Event::EV_REMOVE);
    removed.setServerEvent();
    const FilteredEvent rf = FileEventDB::ToFilteredEvent(removed, FilteredEvent::FILTERED_ACL);
    EXPECT_TRUE(rf.is_server);
    EXPECT_FALSE(rf.is_exist);
    const Event rback = FileEventDB::ToEvent(rf, 3);
    EXPECT_EQ(rback.m_type, Event::EV_REMOVE);
    EXPECT_EQ(rback.m_mode, static_cast<uint32_t>(Event::F_SERVER));
}

// The record holds a size of 99 and a hash, yet file_type 1 makes ToEvent leave both out.
// is_server is not set here, so m_mode is exactly F_DIR.
TEST(FilteredEventConversion, AFolderCarriesNoSizeOrHash)
{
    FilteredEvent f;
    f.is_exist = true;
    f.file_type = 1;
    f.file_size = 99;
    f.file_hash = "h";
    f.path = "/d";
    const Event ev = FileEventDB::ToEvent(f, 1);
    EXPECT_EQ(ev.m_mode, static_cast<uint32_t>(Event::F_DIR));
    EXPECT_EQ(ev.m_data_size, 0u);
    EXPECT_TRUE(ev.m_data_hash.empty());
}

TEST_F(FilteredEvents, StoredRecordsComeBackAsStored)
{
    // The quote would end an SQL string literal, and % and _ are wildcards of LIKE, so this path
    // only comes back if it is treated as plain data.
    FilteredEvent f = Record(false, "/it's 100%_done", FilteredEvent::FILTERED_SELECTIVE_SYNC);
    f.mac_hash = "m";
    f.exec_bit = 1;
    f.privilege = SampleEvent(Event::EV_MODIFY).m_privilege;
    ASSERT_EQ(db.setLocalFilteredEvent(f), 0);
    std::vector<FilteredEvent> got;
    ASSERT_EQ(db.getLocalFilteredEvent(FilteredEvent::FILTERED_ALL, f.path, 0, got), 0);
    ASSERT_EQ(got.size(), 1u);
    const FilteredEvent& g = got[0];
    EXPECT_EQ(g.path, f.path);
    EXPECT_EQ(g.name, "it's 100%_done");
    EXPECT_EQ(g.filter_type, f.filter_type);
    EXPECT_EQ(g.sync_id, 11u);
    EXPECT_EQ(g.max_sync_id, 12u);
    EXPECT_EQ(g.file_size, 13u);
    EXPECT_EQ(g.file_hash, "hash");
    EXPECT_EQ(g.m_time, 14u);
    EXPECT_EQ(g.mac_hash, "m");
    EXPECT_EQ(g.privilege, f.privilege);
    EXPECT_FALSE(g.is_server);
    // Comparing the two converted events also covers exec_bit, which has no check of its own
    // above.
    EXPECT_EQ(FileEventDB::ToEvent(g, 1), FileEventDB::ToEvent(f, 1));
    // Storing again replaces the record.
    f.file_size = 99;
    ASSERT_EQ(db.setLocalFilteredEvent(f), 0);
    got.clear();
    ASSERT_EQ(db.getLocalFilteredEvent(FilteredEvent::FILTERED_ALL, f.path, 0, got), 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].file_size, 99u);
}

// A record whose is_server disagrees with the table is refused with -1, and the counts show that
// nothing was written before the refusal.
TEST_F(FilteredEvents, TheSideMustMatchTheTable)
{
    EXPECT_EQ(db.setLocalFilteredEvent(Record(true, "/a", FilteredEvent::FILTERED_ACL)), -1);
    EXPECT_EQ(db.setServerFilteredEvent(Record(false, "/a", FilteredEvent::FILTERED_ACL)), -1);
    const RawDb raw(DbPath());
    EXPECT_EQ(raw.One("SELECT count(*) FROM local_filter_table"), "0");
    EXPECT_EQ(raw.One("SELECT count(*) FROM server_filter_table"), "0");
}

// Storing a folder on the server side also creates filtered records for what event_table holds
// below it, with the folder's filter type. That includes "/a/y", which was never put itself and
// exists only as the parent of "/a/y/z". "/ab" shares the leading characters but is not below
// "/a".
TEST_F(FilteredEvents, AServerFolderTakesItsRecordedSubTreeAlong)
{
    DBFileInfo x = FileRecord("/a/x");
    // Server and local modes differ so that the source of the copy is visible: 0755 is 493 in
    // decimal, while the local 0600 would give 384.
    x.serverPrivilege.unix_mode.mode = 0755;
    x.serverPrivilege.quil_acl.quil_acl_hash = "server acl";
    x.privilege.unix_mode.mode = 0600;
    Put(x);
    Put(FileRecord("/a/y/z"));
    Put(FileRecord("/ab"));
    ASSERT_EQ(db.setServerFilteredEvent(Record(true, "/a", FilteredEvent::FILTERED_SELECTIVE_SYNC, 1)), 0);
    const RawDb raw(DbPath());
    EXPECT_EQ(raw.Query("SELECT path, name, filterType, inode FROM server_filter_table ORDER BY path"),
              (Rows{{"/a", "a", "2", "0"},
                    {"/a/x", "x", "2", "0"},
                    {"/a/y", "y", "2", "0"},
                    {"/a/y/z", "z", "2", "0"}}));
    EXPECT_EQ(raw.One("SELECT unixMode || ' ' || aclHash FROM server_filter_table WHERE path = '/a/x'"),
              "493 server acl");
    // An existing record below is not copied over.
    ASSERT_EQ(db.setServerFilteredEvent(Record(true, "/ab", FilteredEvent::FILTERED_ACL)), 0);
    // Only the folder's own record changes to the new type, 1. The copy at "/a/x" made by the
    // first call keeps type 2.
    ASSERT_EQ(db.setServerFilteredEvent(Record(true, "/a", FilteredEvent::FILTERED_ACL, 1)), 0);
    EXPECT_EQ(raw.One("SELECT filterType FROM server_filter_table WHERE path = '/a/x'"), "2");
    EXPECT_EQ(raw.One("SELECT filterType FROM server_filter_table WHERE path = '/a'"), "1");
}

// No path records are put here, so storing the folder "/a" takes nothing along and the table holds
// just the four records written below.
TEST_F(FilteredEvents, QueriesByTypeAndSubTree)
{
    ASSERT_EQ(db.setServerFilteredEvent(Record(true, "/a", FilteredEvent::FILTERED_ACL, 1)), 0);
    ASSERT_EQ(db.setServerFilteredEvent(Record(true, "/a/b", FilteredEvent::FILTERED_SELECTIVE_SYNC)), 0);
    ASSERT_EQ(db.setServerFilteredEvent(Record(true, "/ab", FilteredEvent::FILTERED_ACL)), 0);
    // A record with is_exist false is still returned by ordinary queries; FILTER_FLAG_REMOVED_ONLY
    // narrows the result to such records.
    FilteredEvent gone = Record(true, "/a/c", FilteredEvent::FILTERED_ACL);
    gone.is_exist = false;
    ASSERT_EQ(db.setServerFilteredEvent(gone), 0);
    std::vector<FilteredEvent> got;
    ASSERT_EQ(db.getServerFilteredEvent(FilteredEvent::FILTERED_ALL, "/a",
                                        FileEventDB::FILTER_FLAG_INCLUDE_CHILD, got),
              0);
    EXPECT_EQ(PathsOf(got), (std::vector<std::string>{"/a", "/a/b", "/a/c"}));
    got.clear();
    ASSERT_EQ(db.getServerFilteredEvent(FilteredEvent::FILTERED_ACL, "/a",
                                        FileEventDB::FILTER_FLAG_INCLUDE_CHILD, got),
              0);
    EXPECT_EQ(PathsOf(got), (std::vector<std::string>{"/a", "/a/c"}));
    got.clear();
    ASSERT_EQ(db.getServerFilteredEvent(
                  FilteredEvent::FILTERED_ALL, "/a",
                  FileEventDB::FILTER_FLAG_INCLUDE_CHILD | FileEventDB::FILTER_FLAG_REMOVED_ONLY, got),
              0);
    EXPECT_EQ(PathsOf(got), std::vector<std::string>{"/a/c"});
    // Caller-built conditions carry their values bound.
    got.clear();
    // With NOCASE, "B" equals the name "b", so "/a/b" drops out. The size condition holds for the
    // other three, whose size is 13.
    const std::list<SqlClause> conditions{SqlClause{"name != ? COLLATE NOCASE", {"B"}},
                                          SqlClause{"fileSize < ?", {int64_t{100}}}};
    ASSERT_EQ(db.getServerFilteredEvent(FilteredEvent::FILTERED_ALL, conditions, got), 0);
    EXPECT_EQ(PathsOf(got), (std::vector<std::string>{"/a", "/a/c", "/ab"}));
    // A condition whose values do not match its placeholders is refused.
    got.clear();
    EXPECT_EQ(db.getServerFilteredEvent(FilteredEvent::FILTERED_ALL, {SqlClause{"name = ?", {}}}, got), -1);
    EXPECT_TRUE(got.empty());

    // Both limits apply together: "/a/b" stays because of its type, and "/ab" because it lies
    // outside the sub-tree.
    ASSERT_EQ(
        db.rmServerFilteredEvent(FilteredEvent::FILTERED_ACL, "/a", FileEventDB::FILTER_FLAG_INCLUDE_CHILD),
        0);
    got.clear();
    ASSERT_EQ(db.getServerFilteredEvent(FilteredEvent::FILTERED_ALL, "/",
                                        FileEventDB::FILTER_FLAG_INCLUDE_CHILD, got),
              0);
    EXPECT_EQ(PathsOf(got), (std::vector<std::string>{"/a/b", "/ab"}));
}

// Expanding "/d" adds a record of type 1 for "/d/new", which had none. "/d/old" had one, so it is
// marked as not existing and keeps type 2. The folder itself gets no record, and "/dx" is
// untouched.
TEST_F(FilteredEvents, ExpandingALocalFolder)
{
    Put(FileRecord("/d/new"));
    Put(FileRecord("/d/old"));
    Put(FileRecord("/other"));
    ASSERT_EQ(db.setLocalFilteredEvent(Record(false, "/d/old", FilteredEvent::FILTERED_SELECTIVE_SYNC)), 0);
    ASSERT_EQ(db.setLocalFilteredEvent(Record(false, "/dx", FilteredEvent::FILTERED_SELECTIVE_SYNC)), 0);
    ASSERT_EQ(db.expandLocalFilteredEvent("/d"), 0);
    const RawDb raw(DbPath());
    EXPECT_EQ(raw.Query("SELECT path, isExist, filterType FROM local_filter_table ORDER BY path"),
              (Rows{{"/d/new", "1", "1"}, {"/d/old", "0", "2"}, {"/dx", "1", "2"}}));
}

// The view joins path records with server filtered records. A path in both appears once, with the
// filtered record's values, which is why "/both" reports 777.
TEST_F(FilteredEvents, TheServerViewUnionsBothSources)
{
    DBFileInfo plain = FileRecord("/plain");
    plain.serverExecBit = 1;
    plain.serverPrivilege.unix_mode.uid = 7;
    plain.serverPrivilege.quil_acl.quil_acl_hash = "sacl";
    plain.privilege.quil_acl.quil_acl_hash = "local acl";
    plain.serverPrivilege.share_priv.share_priv_hash = "ssp";
    Put(plain);
    Put(FileRecord("/both"));
    FilteredEvent both = Record(true, "/both", FilteredEvent::FILTERED_ACL);
    both.file_size = 777;
    ASSERT_EQ(db.setServerFilteredEvent(both), 0);
    ASSERT_EQ(db.setServerFilteredEvent(Record(true, "/only-filtered", FilteredEvent::FILTERED_ACL)), 0);

    std::vector<DBFileInfo> view;
    ASSERT_EQ(db.getServerEventByPrefix("/", view), 0);
    EXPECT_EQ(PathsOf(view), (std::vector<std::string>{"/", "/both", "/only-filtered", "/plain"}));
    DBFileInfo info;
    ASSERT_EQ(db.getServerEventByPath("/both", info), 1);
    EXPECT_EQ(info.fileSize, 777u);
    ASSERT_EQ(db.getServerEventByPath("/plain", info), 1);
    EXPECT_EQ(info.execBit, 1u);
    // The view presents the server's privileges in the ordinary privilege field, so "sacl" is
    // expected there and not "local acl". The server fields of the result and the local
    // modification time stay empty.
    EXPECT_EQ(info.privilege, plain.serverPrivilege);
    EXPECT_EQ(info.localFileModTime, 0u);
    EXPECT_TRUE(info.serverPrivilege.quil_acl.quil_acl_hash.empty());
    EXPECT_EQ(db.getServerEventByPath("/missing", info), 0);
}

// The prefix "/A" finds "/a" and what is below it, but not the sibling "/a%", so the match ends at
// a path separator and not at the last letter. Looking up the single path "/A" finds nothing.
TEST_F(FilteredEvents, ThePrefixViewIgnoresCaseOnPurposeThePathViewDoesNot)
{
    Put(FileRecord("/a/x"));
    Put(FileRecord("/a%/y"));
    std::vector<DBFileInfo> view;
    ASSERT_EQ(db.getServerEventByPrefix("/A", view), 0);
    EXPECT_EQ(PathsOf(view), (std::vector<std::string>{"/a", "/a/x"}));
    DBFileInfo info;
    EXPECT_EQ(db.getServerEventByPath("/A", info), 0);
}

} // namespace
