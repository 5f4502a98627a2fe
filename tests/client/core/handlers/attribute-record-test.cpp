/*
 * Checks how the attribute records of a message are read. A record sits under a key such as
 * "mtime", and its control keys "refer_local" and "refer" decide whether the value counts as
 * local, comes from the base record of the database or is carried by the record itself. The tests
 * build messages by hand and pass them to the resolvers, to the question whether content is
 * already in place, and to the step that collects the records still to be requested. The form of a
 * content hash is checked separately.
 */
#include "client/core/handlers/internal/attribute-record.h"

#include <gtest/gtest.h>

#include "client/eventdb/db-file-info.h"

namespace {

using namespace AttributeRecord;

// A zero leaves its key out instead of storing 0, so Record(0, 0) carries no control key at all.
PObject Record(uint64_t refer_local, uint64_t refer)
{
    PObject record;
    if (refer_local)
        record["refer_local"] = refer_local;
    if (refer)
        record["refer"] = refer;
    return record;
}

// These values differ from the 2000 and 0 the messages carry, so a result shows whether it came
// from the base or from the record.
DBFileInfo Base()
{
    DBFileInfo base;
    base.syncID = 5;
    base.fileModTime = 1000;
    base.execBit = 1;
    return base;
}

// One row per way a record can be written: where the value comes from and
// what a receiver makes of "mtime" and "exec_bit" written that way.
TEST(AttributeRecordTest, ResolvesEachRecordByItsControlKeys)
{
    struct Row {
        const char* what;
        bool present;
        uint64_t refer_local, refer;
        Source source;
        bool applies;
        uint32_t mtime;
        bool executable;
    };
    // A local record still yields the value beside its control key, here 2000 and not executable.
    // That holds with "refer" set as well, because "refer_local" is looked at first.
    const Row rows[] = {
        {"absent", false, 0, 0, SOURCE_ABSENT, false, 0, false},
        {"value", true, 0, 0, SOURCE_VALUE, true, 2000, false},
        {"refer to the base", true, 0, 1, SOURCE_BASE, true, 1000, true},
        {"local", true, 1, 0, SOURCE_LOCAL, true, 2000, false},
        {"both: local wins", true, 1, 1, SOURCE_LOCAL, true, 2000, false},
        {"2 reads as true", true, 0, 2, SOURCE_BASE, true, 1000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PObject message;
        if (row.present) {
            message["mtime"] = Record(row.refer_local, row.refer);
            message["exec_bit"] = Record(row.refer_local, row.refer);
            // A value beside "refer" 1 is never used.
            message["mtime"]["mtime"] = static_cast<uint64_t>(2000);
            message["exec_bit"]["exec_bit"] = static_cast<uint64_t>(0);
        }
        EXPECT_EQ(GetSource(message, "mtime"), row.source);
        // No row expects 7, so an unchanged 7 proves that a resolver leaves its output alone when
        // the record is absent.
        uint32_t mtime = 7;
        bool executable = true;
        EXPECT_EQ(ResolveMtime(message, Base(), mtime), row.applies);
        EXPECT_EQ(ResolveExecBit(message, Base(), executable), row.applies);
        if (row.applies) {
            EXPECT_EQ(mtime, row.mtime);
            EXPECT_EQ(executable, row.executable);
        } else {
            EXPECT_EQ(mtime, 7u);
            EXPECT_TRUE(executable);
        }
    }
}

TEST(AttributeRecordTest, ReferToTheBaseWithoutAValueTakesTheBaseTime)
{
    PObject message;
    message["mtime"] = ReferToBase();
    uint32_t mtime = 0;
    ASSERT_TRUE(ResolveMtime(message, Base(), mtime));
    EXPECT_EQ(mtime, 1000u);
}

TEST(AttributeRecordTest, ContentIsInPlaceUnlessTheFileRecordCarriesIt)
{
    PObject message;
    EXPECT_TRUE(IsContentInPlace(message));
    message["file"] = Record(1, 0);
    EXPECT_TRUE(IsContentInPlace(message));
    message["file"] = ReferToBase();
    EXPECT_TRUE(IsContentInPlace(message));
    // Without a control key the record describes content that has to be brought in, so the file is
    // not in place.
    message["file"] = Record(0, 0);
    message["file"]["size"] = static_cast<uint64_t>(3);
    EXPECT_FALSE(IsContentInPlace(message));
}

TEST(AttributeRecordTest, AsksOnlyForTheMissingRecordsAtOffsetZero)
{
    PObject file;
    file["is_dir"] = static_cast<uint64_t>(0);
    PObject missing;
    // The return value is the number of records added: three for a file that has none of them yet,
    // and one below for a folder whose exec_bit is already prepared.
    EXPECT_EQ(AddMissingRecords(file, missing), 3);
    for (const char* key : {"file", "mtime", "exec_bit"}) {
        EXPECT_TRUE(missing[key]["offset"].isInteger()) << key;
        EXPECT_EQ(missing[key]["offset"].asUInt64(), 0u) << key;
    }

    // A folder never asks for content; what is prepared is not asked for.
    PObject folder;
    folder["is_dir"] = static_cast<uint64_t>(1);
    folder["exec_bit"] = ReferToBase();
    PObject folder_missing;
    EXPECT_EQ(AddMissingRecords(folder, folder_missing), 1);
    EXPECT_TRUE(folder_missing.hasMember("mtime"));
    EXPECT_FALSE(folder_missing.hasMember("file"));
    EXPECT_FALSE(folder_missing.hasMember("exec_bit"));

    file["file"] = Record(1, 0);
    file["mtime"] = ReferToBase();
    file["exec_bit"] = ReferToBase();
    PObject none;
    EXPECT_EQ(AddMissingRecords(file, none), 0);
    // When nothing is missing the output stays null instead of becoming an empty object.
    EXPECT_TRUE(none.isNull());
}

TEST(AttributeRecordTest, ContentHashIsThirtyTwoLowerCaseHexDigits)
{
    // The refused values are an empty string, capitals, 31 digits, 33 digits, and 32 characters
    // ending in g.
    EXPECT_TRUE(IsContentHash("31d6cfe0d16ae931b73c59d7e0c089c0"));
    EXPECT_FALSE(IsContentHash(""));
    EXPECT_FALSE(IsContentHash("31D6CFE0D16AE931B73C59D7E0C089C0"));
    EXPECT_FALSE(IsContentHash("31d6cfe0d16ae931b73c59d7e0c089c"));
    EXPECT_FALSE(IsContentHash("31d6cfe0d16ae931b73c59d7e0c089c00"));
    EXPECT_FALSE(IsContentHash("31d6cfe0d16ae931b73c59d7e0c089cg"));
}

} // namespace
