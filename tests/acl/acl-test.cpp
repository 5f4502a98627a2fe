/*
 * Checks how ACL turns a chain of levels, from the item up to the share root, into none, read-only
 * or read-write for a given user. Chain builds the levels from short rows and User describes who
 * asks. The large table sends its rows through GetPrivilege, while later tests ask for single
 * rights with CheckPermission, IsReadable and IsWritable. The tests of AddACE and UpdateLevelInfo
 * change a chain and read the outcome from priv_list or from a new decision. Order in a chain
 * matters, because level numbers and the root's path come from a row's position.
 */
#include "acl/acl.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using ACL_API::ACL;
using ACL_API::ACLRule;

namespace {

// Both ids also stand as plain numbers in the ACL texts below ("1 1026", "4 100"), so a change
// here must be carried into those texts.
constexpr uint32_t kUid = 1026;
constexpr uint32_t kGid = 100;

// Rows are filled in member order and may stop early: {"1 64 0 ", false} leaves uid, gid and mode
// at 0, an ownership that matches neither of the table's users.
struct Level {
    const char* acl; // "" for a level with Unix ownership and mode only
    bool is_dir;
    uint32_t uid = 0;
    uint32_t gid = 0;
    // Holds the digits of a chmod mode as hexadecimal: 0x640 gives 6 to the owner, 4 to the group
    // and 0 to others. An octal 0640 would be 0x1A0 and be read as other digits.
    uint32_t mode = 0;
};

// Level 0 is the item, each next one its parent.
ACL Chain(const std::vector<Level>& levels)
{
    ACL acl;
    for (size_t i = 0; i < levels.size(); ++i) {
        ACL::Privilege p;
        p.acl = levels[i].acl;
        // The last row becomes "/", so a two-level chain has the paths "/level0" and "/", and a
        // single row is item and root at once. The AddACE tests find their level by this "/".
        p.path = i + 1 == levels.size() ? std::string("/") : "/level" + std::to_string(i);
        p.unix_perm.uid = levels[i].uid;
        p.unix_perm.gid = levels[i].gid;
        p.unix_perm.unix_mode = levels[i].mode;
        // Must equal the index in the chain, since UpdateLevelInfo compares the two.
        p.level = static_cast<int32_t>(i);
        p.is_dir = levels[i].is_dir;
        acl.AddPrivilege(p);
    }
    return acl;
}

ACL::UserInfo User(uint32_t uid, std::set<uint32_t> groups = {})
{
    ACL::UserInfo u;
    u.uid = uid;
    u.group_set = std::move(groups);
    return u;
}

// Makes a failed comparison print words instead of enum numbers; a value other than the two named
// ones reads as "none".
const char* Name(ACL::PRIVILEGE_SET p)
{
    return p == ACL::PRIV_RW ? "read-write" : p == ACL::PRIV_RO ? "read-only" : "none";
}

// Entries are "type id perm inherit allow level"; types 1 user, 2 owner,
// 4 group, 8 everyone; inherit 1 only, 2 files, 4 folders, 8 one step.
TEST(ACL, DecidesNoneReadOnlyOrReadWrite)
{
    // The stranger's uid 2000 also owns the group-owned item further down. With 128 as the text's
    // second number the owner entry follows the gid, so that uid gains nothing there.
    const ACL::UserInfo user = User(kUid, {kGid});
    const ACL::UserInfo stranger = User(2000);
    struct Case {
        const char* what;
        // A text's second number tells whether the level takes entries from its parent: "1 64 0 "
        // under a folder entry with inherit 6 ends at read-write, "1 0 0 " under the same folder
        // at none. Rights on the item alone are not enough either: in "the share root refuses" two
        // levels admit everyone, but the root names uid 2000, so user 1026 gets none.
        std::vector<Level> chain;
        ACL::UserInfo who;
        // Permissions are sums of bits. 117 is 116 plus 1, the bit a folder needs beyond a file to
        // be readable. Denying 394 (256 + 128 + 8 + 2) out of 8191 leaves 7797, which still
        // contains the whole of 116, hence read-only.
        ACL::PRIVILEGE_SET want;
    } const cases[] = {
        {"full control for the user", {{"1 0 1 1 1026 8191 0 1 0 ", false}}, user, ACL::PRIV_RW},
        {"read for the user", {{"1 0 1 1 1026 116 0 1 0 ", false}}, user, ACL::PRIV_RO},
        {"an entry for somebody else", {{"1 0 1 1 1027 8191 0 1 0 ", false}}, user, ACL::PRIV_NA},
        {"a folder needs execute as well", {{"1 0 1 1 1026 116 0 1 0 ", true}}, user, ACL::PRIV_NA},
        {"a folder with read and execute", {{"1 0 1 1 1026 117 0 1 0 ", true}}, user, ACL::PRIV_RO},
        {"the owner without an entry", {{"1 0 1 1 2000 8191 0 1 0 ", false, kUid}}, user, ACL::PRIV_NA},
        {"an owner entry with write only", {{"1 0 1 2 0 1418 0 1 0 ", false, kUid}}, user, ACL::PRIV_RW},
        {"a group entry, member", {{"1 0 1 4 100 116 0 1 0 ", false}}, user, ACL::PRIV_RO},
        {"a group entry, not a member", {{"1 0 1 4 100 116 0 1 0 ", false}}, stranger, ACL::PRIV_NA},
        {"everyone may read", {{"1 0 1 8 4294967295 116 0 1 0 ", false}}, stranger, ACL::PRIV_RO},
        {"an unknown id type", {{"1 0 1 10 1026 8191 0 1 0 ", false}}, user, ACL::PRIV_NA},
        {"deny beats allow on the item",
         {{"1 0 2 1 1026 8191 0 1 0 1 1026 8191 0 0 0 ", false}},
         user,
         ACL::PRIV_NA},
        {"inherit-only grants the item nothing", {{"1 0 1 1 1026 8191 7 1 0 ", false}}, user, ACL::PRIV_NA},
        {"inherited from the folder",
         {{"1 64 0 ", false}, {"1 0 1 1 1026 8191 6 1 0 ", true}},
         user,
         ACL::PRIV_RW},
        {"the item does not inherit",
         {{"1 0 0 ", false}, {"1 0 1 1 1026 8191 6 1 0 ", true}},
         user,
         ACL::PRIV_NA},
        {"folder entry not for files",
         {{"1 64 0 ", false}, {"1 0 1 1 1026 8191 4 1 0 ", true}},
         user,
         ACL::PRIV_NA},
        {"one-step entry on the parent",
         {{"1 64 0 ", false}, {"1 0 1 1 1026 117 14 1 0 ", true}},
         user,
         ACL::PRIV_RO},
        {"one-step entry on the grandparent",
         {{"1 64 0 ", false}, {"1 64 0 ", true}, {"1 0 1 1 1026 117 14 1 0 ", true}},
         user,
         ACL::PRIV_NA},
        {"a deny on the item is kept over the parent's allow",
         {{"1 64 1 1 1026 394 0 0 0 ", false}, {"1 0 1 1 1026 8191 6 1 0 ", true}},
         user,
         ACL::PRIV_RO},
        {"the share root refuses",
         {{"1 0 1 8 4294967295 8191 0 1 0 ", false},
          {"1 0 1 8 4294967295 117 0 1 0 ", true},
          {"1 0 1 1 2000 8191 0 1 0 ", true}},
         user,
         ACL::PRIV_NA},
        {"group-owned item, member of the group",
         {{"1 128 1 2 0 8191 0 1 0 ", false, 2000, kGid}},
         user,
         ACL::PRIV_RW},
        {"group-owned item, same uid only",
         {{"1 128 1 2 0 8191 0 1 0 ", false, 2000, kGid}},
         stranger,
         ACL::PRIV_NA},
        {"mode 0x640, owner", {{"", false, kUid, 0, 0x640}}, user, ACL::PRIV_RW},
        {"mode 0x640, group", {{"", false, 0, kGid, 0x640}}, user, ACL::PRIV_RO},
        {"mode 0x640, others", {{"", false, 0, 0, 0x640}}, user, ACL::PRIV_NA},
        {"mode digits are hexadecimal: 0x400 is owner read",
         {{"", false, kUid, 0, 0x400}},
         user,
         ACL::PRIV_RO},
        {"inherited from a mode-only folder, owner",
         {{"1 64 0 ", false}, {"", true, kUid, 0, 0x755}},
         user,
         ACL::PRIV_RW},
        {"inherited from a mode-only folder, others",
         {{"1 64 0 ", false}, {"", true, kUid, 0, 0x755}},
         stranger,
         ACL::PRIV_RO},
        {"a mode-only folder above that others cannot open",
         {{"1 0 1 8 4294967295 8191 0 1 0 ", false}, {"", true, kUid, 0, 0x700}},
         stranger,
         ACL::PRIV_NA},
    };
    for (const Case& c : cases) {
        const ACL acl = Chain(c.chain);
        EXPECT_STREQ(Name(acl.GetPrivilege(c.who)), Name(c.want)) << c.what << "\n" << acl.ToString();
    }
}

TEST(ACL, OwnerWithoutEntryHoldsOwnerRightsButCannotRead)
{
    // The entry names uid 2000, so the owner's rights can come from the level's uid alone.
    const ACL acl = Chain({{"1 0 1 1 2000 8191 0 1 0 ", false, kUid}});
    const ACL::UserInfo user = User(kUid);
    EXPECT_TRUE(acl.CheckPermission(user, ACL_API::QUILSDK_MODE_OWNER, 0));
    EXPECT_FALSE(acl.IsReadable(user));
    EXPECT_FALSE(acl.IsWritable(user));
}

TEST(ACL, DenyOfReadOnTheItemRefusesReadingOnly)
{
    // The deny stands second in the text and still wins. It takes bit 4 out of 8191, leaving 8187,
    // which is enough to stop reading but not writing.
    const ACL acl = Chain({{"1 0 2 1 1026 8191 0 1 0 1 1026 4 0 0 0 ", false}});
    const ACL::UserInfo user = User(kUid);
    EXPECT_FALSE(acl.IsReadable(user));
    EXPECT_TRUE(acl.IsWritable(user));
}

TEST(ACL, HomeShareGrantsTheUserFullControlAtTheRoot)
{
    ACL acl = Chain({{"1 64 0 ", false}, {"1 0 0 ", true}});
    const ACL::UserInfo user = User(kUid);
    EXPECT_EQ(acl.GetPrivilege(user), ACL::PRIV_NA);

    // is_allow and level keep their defaults, which the expected text shows as its closing "1 0".
    // Inherit 2 + 4 = 6 lacks the inherit-only bit 1, so the entry serves the root itself as well
    // as the file below it.
    ACLRule::Entry ace;
    ace.type = ACL_API::QUILSDK_ACL_USER;
    ace.id = kUid;
    ace.perm = ACL_API::QUILSDK_ACL_PERM_FULL_CONTROL;
    ace.inherit = ACL_API::QUILSDK_ACL_INHERIT_FILE | ACL_API::QUILSDK_ACL_INHERIT_DIR;
    acl.AddACE("/", ace);
    EXPECT_EQ(acl.priv_list[1].acl, "1 0 1 1 1026 8191 6 1 0 ");
    EXPECT_EQ(acl.GetPrivilege(user), ACL::PRIV_RW);
}

TEST(ACL, AddACEIgnoresALevelWithoutAclText)
{
    ACL acl = Chain({{"", true, 0, 0, 0x700}});
    ACLRule::Entry ace;
    ace.type = ACL_API::QUILSDK_ACL_GROUP_EVERYONE;
    ace.perm = ACL_API::QUILSDK_ACL_PERM_FULL_CONTROL;
    acl.AddACE("/", ace);
    // An entry written here would give the level an ACL text, and its Unix mode would no longer
    // decide.
    EXPECT_EQ(acl.priv_list[0].acl, "");
    EXPECT_TRUE(acl.IsUnixMode(0));
}

TEST(ACL, UpdateLevelInfoReplacesOnlyAMatchingLevel)
{
    ACL acl = Chain({{"1 0 0 ", false}, {"1 0 1 8 4294967295 117 0 1 0 ", true}});
    ACL::Privilege event_values;
    event_values.acl = "1 0 1 1 1026 8191 0 1 0 ";
    event_values.path = "/from-event";
    event_values.level = 1;
    acl.UpdateLevelInfo(0, event_values); // levels disagree: ignored
    EXPECT_EQ(acl.priv_list[0].acl, "1 0 0 ");

    event_values.level = 0;
    acl.UpdateLevelInfo(0, event_values);
    EXPECT_EQ(acl.priv_list[0].path, "/from-event");
    // Read-write needs both levels: the new item text grants 8191, and the root's 117 for everyone
    // lets the user through.
    EXPECT_EQ(acl.GetPrivilege(User(kUid)), ACL::PRIV_RW);

    // Index and level agree this time, so it is the chain's length of 2 that must refuse the
    // update.
    event_values.level = 5;
    acl.UpdateLevelInfo(5, event_values); // no such level
    EXPECT_EQ(acl.priv_list.size(), 2u);
}

TEST(ACL, LevelsOutsideTheChainAreRefused)
{
    const ACL empty;
    const ACL::UserInfo user = User(kUid);
    EXPECT_EQ(empty.GetPrivilege(user), ACL::PRIV_NA);
    EXPECT_FALSE(empty.IsReadable(user));
    EXPECT_FALSE(empty.IsWritable(user));

    const ACL acl = Chain({{"1 0 1 8 4294967295 8191 0 1 0 ", false}});
    // Shows that right 4 is granted on the one existing level, so the refusals after it come from
    // the level number alone.
    EXPECT_TRUE(acl.CheckPermission(user, 4, 0));
    EXPECT_FALSE(acl.CheckPermission(user, 4, 1));
    EXPECT_FALSE(acl.CheckPermission(user, 4, -1));
    EXPECT_FALSE(acl.IsAccessible(user, 1));
    EXPECT_FALSE(acl.IsUnixMode(1));
}

TEST(ACL, LogRendering)
{
    // The first level has both an ACL and ownership, and the log prints both; the ACL text keeps
    // its trailing blank, hence "1 0 0 ," in the expected string.
    const ACL acl = Chain({{"1 0 0 ", false, 1026, 100, 0x640}, {"", true, 0, 0, 0x755}});
    EXPECT_EQ(acl.ToString(), "{{\"Level\":0, \"Path\":/level0, \"Type\":File, \"ACL\":1 0 0 , \"UID\":1026, "
                              "\"GID\":100, \"Unix Mode\":0x640}, {\"Level\":1, \"Path\":/, \"Type\":Dir, "
                              "\"ACL\":, \"UID\":0, \"GID\":0, \"Unix Mode\":0x755}, }");
}

} // namespace
