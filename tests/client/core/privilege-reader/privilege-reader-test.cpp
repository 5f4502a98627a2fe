/*
 * Checks how a privilege record held in a PObject becomes an Event::PrivilegeAttr. A full record
 * with distinct values shows that each lands in its own field, records with absent or wrongly
 * typed members show the empty defaults, and a table pins how the share flag is reduced to 0 or 1.
 */
#include "client/core/privilege-reader/privilege-reader.h"

#include <gtest/gtest.h>

namespace {

// Holds both hash spellings with different texts, so that a test can tell which key a read has
// used.
PObject FullRecord()
{
    PObject record;
    record["unix_perm"]["uid"] = uint64_t{1026};
    record["unix_perm"]["gid"] = uint64_t{100};
    record["unix_perm"]["mode"] = uint64_t{0750};
    record["quillmar_acl"]["acl"] = "acl text";
    record["quillmar_acl"]["hash"] = "acl hash";
    record["quillmar_acl"]["local_hash"] = "acl local";
    record["share_priv"]["disabled"] = uint64_t{1};
    record["share_priv"]["deny_list"] = "d";
    record["share_priv"]["ro_list"] = "r";
    record["share_priv"]["rw_list"] = "w";
    record["share_priv"]["hash"] = "share hash";
    record["share_priv"]["local_hash"] = "share local";
    return record;
}

TEST(PrivilegeReaderTest, EveryValueOfTheThreeMembersIsRead)
{
    // Read is given no key name, and the hashes expected below show that it takes "hash" and not
    // "local_hash".
    const Event::PrivilegeAttr p = PrivilegeReader::Read(FullRecord());
    EXPECT_EQ(p.unix_mode.uid, 1026u);
    EXPECT_EQ(p.unix_mode.gid, 100u);
    EXPECT_EQ(p.unix_mode.mode, 0750u);
    EXPECT_EQ(p.quil_acl.quil_acl, "acl text");
    EXPECT_EQ(p.quil_acl.quil_acl_hash, "acl hash");
    EXPECT_EQ(p.share_priv.share_priv_disabled, 1);
    EXPECT_EQ(p.share_priv.share_priv_deny_list, "d");
    EXPECT_EQ(p.share_priv.share_priv_ro_list, "r");
    EXPECT_EQ(p.share_priv.share_priv_rw_list, "w");
    EXPECT_EQ(p.share_priv.share_priv_hash, "share hash");

    // An upload request names its hashes "local_hash".
    const PObject request = FullRecord();
    EXPECT_EQ(PrivilegeReader::ReadQuilACL(request["quillmar_acl"], "local_hash").quil_acl_hash, "acl local");
    EXPECT_EQ(PrivilegeReader::ReadSharePrivilege(request["share_priv"], "local_hash").share_priv_hash,
              "share local");
}

TEST(PrivilegeReaderTest, WhatIsMissingOrOfAnotherKindReadsEmpty)
{
    EXPECT_EQ(PrivilegeReader::Read(PObject()), Event::PrivilegeAttr());
    // Each member is wrong in its own way: a string, an array and a number, where a map is
    // expected.
    PObject odd;
    odd["unix_perm"] = "not a map";
    odd["quillmar_acl"] = PObject::array_type();
    odd["share_priv"] = uint64_t{1};
    const Event::PrivilegeAttr p = PrivilegeReader::Read(odd);
    EXPECT_EQ(p.unix_mode.uid, 0u);
    EXPECT_EQ(p.unix_mode.mode, 0u);
    EXPECT_EQ(p.quil_acl.quil_acl, "");
    EXPECT_EQ(p.share_priv.share_priv_disabled, 0);
}

TEST(PrivilegeReaderTest, TheShareFlagReadsAsZeroOrOne)
{
    struct Case {
        const char* name;
        PObject value;
        int32_t read;
    };
    // The last two rows rule out a plain copy: 2 would stay 2, and all 64 bits set would narrow to
    // -1 in an int32_t.
    const Case cases[] = {
        {"missing", PObject(), 0},
        {"zero", PObject(uint64_t{0}), 0},
        {"one", PObject(uint64_t{1}), 1},
        {"two", PObject(uint64_t{2}), 1},
        {"all bits", PObject(~uint64_t{0}), 1},
    };
    for (const Case& c : cases) {
        PObject share;
        // For the "missing" row nothing is assigned, so the key is absent rather than present with
        // a null value.
        if (!c.value.isNull())
            share["disabled"] = c.value;
        EXPECT_EQ(PrivilegeReader::ReadSharePrivilege(share, "hash").share_priv_disabled, c.read) << c.name;
    }
}

} // namespace
