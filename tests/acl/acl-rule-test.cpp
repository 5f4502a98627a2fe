#include "acl/acl-rule.h"

#include <gtest/gtest.h>
#include <string>

using ACL_API::ACLRule;

namespace {

TEST(ACLRule, ReadsAndWritesTheTextForm)
{
    ACLRule rule;
    ASSERT_EQ(rule.set("1 0 1 1 1026 8191 6 1 0 "), 0);
    EXPECT_EQ(rule.version, 1);
    EXPECT_EQ(rule.arch_bit, 0u);
    ASSERT_EQ(rule.getEntryNum(), 1);
    ACLRule::Entry e;
    ASSERT_EQ(rule.getEntry(0, e), 0);
    EXPECT_EQ(e.type, ACL_API::QUILSDK_ACL_USER);
    EXPECT_EQ(e.id, 1026u);
    EXPECT_EQ(e.perm, ACL_API::QUILSDK_ACL_PERM_FULL_CONTROL);
    EXPECT_EQ(e.inherit, ACL_API::QUILSDK_ACL_INHERIT_FILE | ACL_API::QUILSDK_ACL_INHERIT_DIR);
    EXPECT_TRUE(e.is_allow);
    EXPECT_EQ(e.level, 0u);
    EXPECT_EQ(rule.get(), "1 0 1 1 1026 8191 6 1 0 ");
    EXPECT_EQ(rule.getEntry(1, e), -1);
    EXPECT_EQ(rule.getEntry(-1, e), -1);
}

TEST(ACLRule, SortsDenyFirstAndWritesOnlyTheItemsOwnEntries)
{
    ACLRule rule;
    // An allow at level 0 (any non-zero allow number), an inherited allow
    // (level 1) and a deny, in that order.
    rule.set("1 64 3 8 4294967295 116 6 7 0 1 1026 8191 6 1 1 4 100 2 0 0 0 ");
    ASSERT_EQ(rule.getEntryNum(), 3);
    EXPECT_FALSE(rule.entry[0].is_allow);
    EXPECT_TRUE(rule.hasInheritedACL());
    EXPECT_FALSE(rule.isGroupOwner());
    EXPECT_EQ(rule.get(), "1 64 2 4 100 2 0 0 0 8 4294967295 116 6 1 0 ");

    ACLRule::Entry ace;
    ace.type = ACL_API::QUILSDK_ACL_GROUP;
    ace.id = 50;
    ace.perm = 4;
    ace.is_allow = false;
    rule.addACE(ace);
    EXPECT_EQ(rule.get(), "1 64 3 4 50 4 0 0 0 4 100 2 0 0 0 8 4294967295 116 6 1 0 ");
}

TEST(ACLRule, NoAclIsAnEmptyText)
{
    ACLRule rule;
    EXPECT_EQ(rule.get(), "");
    rule.set("1 0 0 ");
    EXPECT_EQ(rule.get(), "1 0 0 ");
    rule.set("");
    EXPECT_EQ(rule.version, -1);
    EXPECT_EQ(rule.get(), "");
    rule.set("-1 0 0 ");
    EXPECT_EQ(rule.get(), "");
}

// The server's text is taken up to its first bad number; the count it
// claims never decides how much is kept or reserved.
TEST(ACLRule, MalformedTextKeepsTheNumbersBeforeTheFirstBadOne)
{
    struct Case {
        const char* text;
        int version;
        int entries;
    } const cases[] = {
        {"1 0 4294967295 1 1026 8191 6 1 0 ", 1, 1}, // huge count, one entry present
        {"1 0 2 1 1026 8191 6 1 0 4 100 x 6 1 0 ", 1, 1},
        {"1 0 2 1 1026 8191 6 1 0 4 100 ", 1, 1},  // second entry cut short
        {"1 0 1 1 99999999999 8191 6 1 0 ", 1, 0}, // id beyond 32 bits
        {"1 0 1 1 -5 8191 6 1 0 ", 1, 0},
        {"1 0 1 1 1026 81x91 6 1 0 ", 1, 0},
        {"1 0 1 1 1026 8191 6 1 0", 1, 1}, // no blank after the last number
        {"1 0", 1, 0},
        {"1", 1, 0},
        {"abc", -1, 0},
        {"   ", -1, 0},
    };
    for (const Case& c : cases) {
        ACLRule rule;
        EXPECT_EQ(rule.set(c.text), 0) << c.text;
        EXPECT_EQ(rule.version, c.version) << c.text;
        EXPECT_EQ(rule.getEntryNum(), c.entries) << c.text;
        EXPECT_LE(rule.entry.capacity(), 4u) << c.text;
    }
}

TEST(ACLRule, LogRendering)
{
    ACLRule rule;
    rule.set("1 0 2 1 1026 8191 6 1 0 4 100 4 1 0 2 ");
    EXPECT_EQ(rule.toString(),
              "{{\"Type\": 4, \"ID\": 100, \"Level\": 2, \"Permission\": 0x4, \"Inherit\": 0x1, "
              "\"Allow\": False},{\"Type\": 1, \"ID\": 1026, \"Level\": 0, \"Permission\": "
              "0x1fff, \"Inherit\": 0x6, \"Allow\": True},}");
}

} // namespace
