/*
 * Runs DownloadAccessGate against a real event database and checks how it reads the session's
 * rights. Each test puts a server event into the fixture's context, builds a gate on the fixture's
 * handler and compares the privilege it returns. The verdict depends on the session's uid and
 * share name, the ACL the event brings and the ACLs recorded for the folders above the path, so
 * all of these must be in place before the gate is asked.
 */
#include "client/core/handlers/internal/download-access.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/client/core/handlers/download-fixture.h"

namespace {

// ACL texts: a count, then per entry "type id perm inherit allow level".
const char kFullControl[] = "1 0 1 1 1026 8191 0 1 0 ";
const char kReadOnlyFile[] = "1 0 1 1 1026 116 0 1 0 ";
const char kSomebodyElse[] = "1 0 1 1 2000 8191 0 1 0 ";

class DownloadAccessTest : public dvtest::DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        // The ACL texts match by this uid: 1026 stands in kFullControl and kReadOnlyFile, while
        // kSomebodyElse names 2000 and so grants this session nothing.
        ASSERT_EQ(entry.event_db->updateUid(1026), 0);
    }

    // A server change of path bringing acl.
    void Change(const std::string& path, bool is_dir, const std::string& acl)
    {
        // Use puts a new event into the context, so the ACL has to be added after it, on a copy
        // that is then set back.
        Use(path, is_dir);
        Event event = context.GetEvent();
        event.m_privilege.quil_acl.quil_acl = acl.c_str();
        context.SetEvent(event);
    }
};

TEST_F(DownloadAccessTest, GroupSetAndAdminFlagAreReadFromTheSessionConfiguration)
{
    Use("/a.txt");
    DownloadAccessGate gate(handler);
    // The leading count limits how many ids are read: "1 9 10" gives only 9. A word that is no
    // number ends the reading, so "3 5 x 7" keeps 5 and loses 7.
    const struct {
        const char* text;
        std::set<unsigned int> groups;
    } groups[] = {
        {"", {}}, {"2 100 101", {100, 101}}, {"3 100 100 7", {7, 100}}, {"3 5 x 7", {5}}, {"1 9 10", {9}},
    };
    for (const auto& c : groups) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(entry.event_db->updateConfigStrByKey("group", c.text), 0);
        std::set<unsigned int> read;
        EXPECT_EQ(gate.GetGroupSet("group", read), 0);
        EXPECT_EQ(read, c.groups);
    }
    for (const auto& [text, admin] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"0", false}, {"", false}, {"yes", false}, {"12", true}}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(entry.event_db->updateConfigStrByKey("is_admin", text), 0);
        // Starting from the opposite value makes a call that leaves the flag untouched fail.
        bool is_admin = !admin;
        EXPECT_EQ(gate.GetisAdminGroupMember(is_admin), 0);
        EXPECT_EQ(is_admin, admin);
    }
    std::set<unsigned int> none;
    // A missing key is an error, unlike the empty text above, which reads as an empty set with
    // result 0.
    EXPECT_EQ(gate.GetGroupSet("no such key", none), -1);
}

TEST_F(DownloadAccessTest, TheChangeIsJudgedWithTheRecordedRightsOfEveryAncestor)
{
    const struct {
        const char* name;
        const char* share;
        bool record_parent; // "/dir" recorded
        bool record_path;   // "/dir/a" recorded
        const char* root_acl;
        const char* change_acl;
        int result;
        ACL_API::ACL::PRIVILEGE_SET perm;
    } cases[] = {
        {"known path, full control", "data", true, true, kFullControl, kFullControl, 0,
         ACL_API::ACL::PRIV_RW},
        {"known path, read only", "data", true, true, kFullControl, kReadOnlyFile, 0, ACL_API::ACL::PRIV_RO},
        {"known path, no entry", "data", true, true, kFullControl, kSomebodyElse, 0, ACL_API::ACL::PRIV_NA},
        {"new path is never read-only", "data", true, false, kFullControl, kReadOnlyFile, 0,
         ACL_API::ACL::PRIV_RW},
        {"an ancestor denies", "data", true, false, kSomebodyElse, kFullControl, 0, ACL_API::ACL::PRIV_NA},
        {"home share owner has full control", "home", true, false, kSomebodyElse, kFullControl, 0,
         ACL_API::ACL::PRIV_RW},
        {"no record of the parent", "data", false, false, kFullControl, kFullControl, -1,
         ACL_API::ACL::PRIV_NA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Records of the previous case would otherwise stand in for a parent or path this case
        // leaves out.
        ASSERT_EQ(entry.event_db->clear(), 0);
        entry.share_name = c.share;
        StoreServerView("/", true, c.root_acl);
        if (c.record_parent)
            StoreServerView("/dir", true, kFullControl);
        if (c.record_path)
            StoreServerView("/dir/a", false, kFullControl);
        Change("/dir/a", false, c.change_acl);
        DownloadAccessGate gate(handler);
        ACL_API::ACL::PRIVILEGE_SET perm = ACL_API::ACL::PRIV_NA;
        EXPECT_EQ(gate.HandleACLPrivilegeCheck({}, perm), c.result);
        // After a failure the privilege is not compared; only the -1 counts.
        if (c.result == 0) {
            EXPECT_EQ(perm, c.perm);
        }
    }
}

TEST_F(DownloadAccessTest, TheRootWithoutARecordIsJudgedByItsOwnLevel)
{
    for (const auto& [acl, perm] : std::vector<std::pair<const char*, ACL_API::ACL::PRIVILEGE_SET>>{
             {kFullControl, ACL_API::ACL::PRIV_RW}, {kSomebodyElse, ACL_API::ACL::PRIV_NA}}) {
        Change("/", true, acl);
        DownloadAccessGate gate(handler);
        // Neither case expects PRIV_RO, so both show that the gate wrote its answer.
        ACL_API::ACL::PRIVILEGE_SET got = ACL_API::ACL::PRIV_RO;
        EXPECT_EQ(gate.HandleACLPrivilegeCheck({}, got), 0);
        EXPECT_EQ(got, perm);
    }
}

} // namespace
