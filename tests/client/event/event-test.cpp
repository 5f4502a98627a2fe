/*
 * Checks the printed text, copying, clearing and flag accessors of Event, a record of a change to
 * a file or folder. The print cases build records with small factory functions and compare
 * toString() with text spelled out in full, so one changed space in the format fails a case. The
 * EventRecord tests work on the record directly and reuse two of the factories, so a changed
 * factory value touches them as well.
 */
#include "client/event/event.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

Event Make(Event::Type type, const char* path, uint32_t mode)
{
    Event e;
    e.m_type = type;
    e.m_path = path;
    e.m_mode = mode;
    return e;
}

// The tail of a printed record whose privileges are unset. It begins with the space that parts it
// from the text before, and an empty string leaves two spaces in a row, as after "acl =".
const char kEmptyPrivileges[] =
    " exec_bit = 0 uid = 0 gid = 0 mode = 0 acl =  acl_hash =  share_priv_disabled = 0 "
    "share_priv_deny_list =  share_priv_ro_list =  share_priv_rw_list =  "
    "share_priv_hash = ";

struct PrintCase {
    const char* name;
    Event event;
    std::string text;
};

// GoogleTest finds this overload when it reports a parameter, and so prints the case name instead
// of the bytes of the struct.
void PrintTo(const PrintCase& c, std::ostream* os)
{
    *os << c.name;
}

class EventPrint : public testing::TestWithParam<PrintCase> {};

TEST_P(EventPrint, PrintsOneLine)
{
    EXPECT_EQ(std::string(GetParam().event.toString().c_str()), GetParam().text);
}

Event LocalFileCreate()
{
    Event e = Make(Event::EV_CREATE, "/a.txt", 0);
    e.m_data_size = 5;
    e.m_data_hash = "abc";
    return e;
}

Event ServerDirRemoveWithStat()
{
    // Only the STAT form of the sub-folder rescan flag is set, and the text must still say
    // server_sub_dir_rescan.
    Event e =
        Make(Event::EV_REMOVE, "/d", Event::F_SERVER | Event::F_DIR | Event::F_SERVER_SUBDIR_RESCAN_STAT);
    e.m_sync_id = 42;
    return e;
}

Event RenameWithFlags()
{
    // The flags and the id 9 are set so that the case can show them missing from a rename's text.
    Event e = Make(Event::EV_RENAME, "/old", Event::F_SERVER | Event::F_RESCAN);
    e.m_opt = "/new";
    e.m_sync_id = 9;
    e.m_data_size = 3;
    e.m_data_hash = "h";
    return e;
}

Event FullPrivileges()
{
    Event e = Make(Event::EV_MODIFY, "/p", Event::F_DIR | Event::F_EXPAND | Event::F_LOCAL_SUBDIR_RESCAN);
    // Distinct values show up a number printed under another's label. The mode 0755 is octal and
    // prints as 7 * 64 + 5 * 8 + 5 = 493.
    e.m_exec_bit = 1;
    e.m_privilege.unix_mode.uid = 1000;
    e.m_privilege.unix_mode.gid = 100;
    e.m_privilege.unix_mode.mode = 0755;
    e.m_privilege.quil_acl.quil_acl = "acl";
    e.m_privilege.quil_acl.quil_acl_hash = "ah";
    e.m_privilege.share_priv.share_priv_disabled = -1;
    e.m_privilege.share_priv.share_priv_deny_list = "d";
    e.m_privilege.share_priv.share_priv_ro_list = "r";
    e.m_privilege.share_priv.share_priv_rw_list = "w";
    e.m_privilege.share_priv.share_priv_hash = "sh";
    return e;
}

Event OutOfRangeType()
{
    Event e = Make(Event::EV_EMPTY, "/x", Event::F_DIR);
    // The cast gives a value that has no name to print, for which toString() must fall back to
    // EV_UNKNOWN.
    e.m_type = static_cast<Event::Type>(9);
    return e;
}

// The lambda makes the case name the end of the test name, so names must be unique and hold no
// spaces. In the expected text EV_CREATE appears as EV_ADD, and a mode of 0 as local,file.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventPrint,
    testing::Values(
        PrintCase{"LocalFileCreate", LocalFileCreate(),
                  std::string("Event<EV_ADD>: [0] /a.txt (local,file) size = 5, hash = abc") +
                      kEmptyPrivileges},
        PrintCase{"EmptyRecord", Event(),
                  std::string("Event<EV_EMPTY>: [0]  (local,file) size = 0, hash = ") + kEmptyPrivileges},
        PrintCase{"FolderHasNoSize", ServerDirRemoveWithStat(),
                  std::string("Event<EV_REMOVE>: [42] /d (server,dir,server_sub_dir_rescan)") +
                      kEmptyPrivileges},
        PrintCase{"RenameShowsBothPathsOnly", RenameWithFlags(),
                  std::string("Event<EV_RENAME>: from '/old', to '/new' size = 3, hash = h") +
                      kEmptyPrivileges},
        PrintCase{
            "PrivilegesInDecimal", FullPrivileges(),
            "Event<EV_MODIFY>: [0] /p (local,dir,expand,local_sub_dir_rescan) exec_bit = 1 uid = 1000 "
            "gid = 100 mode = 493 acl = acl acl_hash = ah share_priv_disabled = -1 share_priv_deny_list = d "
            "share_priv_ro_list = r share_priv_rw_list = w share_priv_hash = sh"},
        PrintCase{"UnknownTypeDoesNotReadPastTheNames", OutOfRangeType(),
                  std::string("Event<EV_UNKNOWN>: [0] /x (local,dir)") + kEmptyPrivileges}),
    [](const testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

TEST(EventRecord, FlagWordShowsEachRescanSideOnce)
{
    Event e =
        Make(Event::EV_MODIFY, "/f",
             Event::F_RESCAN | Event::F_SERVER_SUBDIR_RESCAN | Event::F_SERVER_SUBDIR_RESCAN_STAT |
                 Event::F_LOCAL_SUBDIR_RESCAN_STAT | Event::F_MERGE | Event::F_CONFLICT | Event::F_EXCEP);
    const std::string text = e.toString().c_str();
    // The search text runs from bracket to bracket, so it also proves that the merge, conflict and
    // F_EXCEP flags print nothing and that the two server flags give one word.
    EXPECT_NE(text.find("(local,file,rescan,server_sub_dir_rescan,local_sub_dir_rescan)"), std::string::npos)
        << text;
}

TEST(EventRecord, CopiesAreIndependent)
{
    Event source = FullPrivileges();
    source.m_opt = "/other";
    Event copy = source;
    EXPECT_EQ(copy, source);
    copy.m_path = "/changed";
    copy.m_opt.clear();
    copy.m_privilege.share_priv.share_priv_ro_list = "everyone";
    copy.m_privilege.quil_acl.quil_acl.clear();
    EXPECT_EQ(std::string(source.m_path.c_str()), "/p");
    EXPECT_EQ(std::string(source.m_opt.c_str()), "/other");
    EXPECT_EQ(std::string(source.m_privilege.share_priv.share_priv_ro_list.c_str()), "r");
    EXPECT_EQ(std::string(source.m_privilege.quil_acl.quil_acl.c_str()), "acl");
    EXPECT_NE(copy, source);
}

TEST(EventRecord, ClearAndSwap)
{
    Event a = FullPrivileges();
    Event b = LocalFileCreate();
    const Event a0 = a;
    const Event b0 = b;
    a.swap(b);
    EXPECT_EQ(a, b0);
    EXPECT_EQ(b, a0);
    a.clear();
    EXPECT_EQ(a, Event());
    b.m_privilege.clear();
    EXPECT_EQ(b.m_privilege, Event::PrivilegeAttr());
    EXPECT_EQ(b.m_path, a0.m_path);
}

TEST(EventRecord, AccessorsTouchOneBitEach)
{
    struct Bit {
        void (Event::*set)();
        bool (Event::*test)() const;
        uint32_t flag;
    };
    const Bit bits[] = {
        {&Event::setServerEvent, &Event::isServerEvent, Event::F_SERVER},
        {&Event::setDir, &Event::isDir, Event::F_DIR},
        {&Event::setExpand, &Event::isExpand, Event::F_EXPAND},
        {&Event::setRescan, &Event::isRescan, Event::F_RESCAN},
        {&Event::setMerge, &Event::isMerge, Event::F_MERGE},
        {&Event::setConflict, &Event::isConflict, Event::F_CONFLICT},
        {&Event::setLocalSubDirRescan, &Event::isLocalSubDirRescan, Event::F_LOCAL_SUBDIR_RESCAN},
        {&Event::setServerSubDirRescan, &Event::isServerSubDirRescan, Event::F_SERVER_SUBDIR_RESCAN},
        {&Event::setLocalSubDirRescanWithStat, &Event::isLocalSubDirRescanWithStat,
         Event::F_LOCAL_SUBDIR_RESCAN_STAT},
        {&Event::setServerSubDirRescanWithStat, &Event::isServerSubDirRescanWithStat,
         Event::F_SERVER_SUBDIR_RESCAN_STAT},
    };
    for (const Bit& bit : bits) {
        Event e;
        // A bit outside the table is set first, so a setter that assigned the whole word instead
        // of adding its bit would fail the check of m_mode.
        e.m_mode = Event::F_EXCEP;
        EXPECT_FALSE((e.*bit.test)());
        (e.*bit.set)();
        EXPECT_TRUE((e.*bit.test)());
        EXPECT_EQ(e.m_mode, bit.flag | Event::F_EXCEP);
        // The mask is 960. A table flag within it must make isSubDirRescan() true, and a flag
        // outside it must leave it false.
        EXPECT_EQ(e.isSubDirRescan(), (bit.flag & (64 | 128 | 256 | 512)) != 0);
    }
    Event e;
    // setLocalEvent() and setFile() clear bits rather than set them, so they are tried apart from
    // the table, with F_RESCAN as the bit that must survive.
    e.m_mode = Event::F_SERVER | Event::F_DIR | Event::F_RESCAN;
    e.setLocalEvent();
    e.setFile();
    EXPECT_EQ(e.m_mode, static_cast<uint32_t>(Event::F_RESCAN));
    EXPECT_TRUE(e.isLocalEvent());
    EXPECT_TRUE(e.isFile());
}

} // namespace
