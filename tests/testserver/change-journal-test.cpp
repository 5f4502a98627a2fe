/*
 * Feeds ApplyJournalLine one bad line after another and checks that it returns -1 with the
 * expected reason. The change log, content store and account book are shared by all lines, so
 * whatever a refused line left behind would pile up. A pull of view 7, which nearly all the lines
 * name, then has to come back empty. Lines that are blank or comments go through the same objects
 * last and must return 0.
 */
#include <string>

#include <gtest/gtest.h>

#include "testserver/change-journal.h"
#include "testserver/change-log.h"

namespace {

// A line that does not apply says why and changes nothing.
TEST(ChangeJournalTest, BadLinesAreRefusedWithTheirReason)
{
    struct Case {
        const char* line;
        // Only the start of the message, since the parser or the system may add details after it,
        // as with "not JSON: " and "cannot read /no/such/file: ".
        const char* reason;
    };
    // Some refusals are easy to miss: a repeated member counts as bad JSON, 7.0 is no view id
    // although it is whole, and 1e3 is reported as 1000 because the message shows the parsed
    // value. A misspelt member is named back instead of ignored.
    const Case cases[] = {
        {R"({"view_id": 7, "change": {"path": "/a"})", "not JSON: "},
        {R"({"view_id": 7, "change": {"path": "/a"}} trailing)", "not JSON: "},
        {R"({"view_id": 7, "view_id": 8, "change": {}})", "not JSON: "},
        {R"([7])", "not a JSON object"},
        {R"({"change": {"path": "/a"}})", "\"view_id\" must be a number from 0 up"},
        {R"({"view_id": -1, "change": {"path": "/a"}})", "\"view_id\" must be a number from 0 up"},
        {R"({"view_id": 7.0, "change": {"path": "/a"}})", "\"view_id\" must be a number from 0 up"},
        {R"({"view_id": "7", "change": {"path": "/a"}})", "\"view_id\" must be a number from 0 up"},
        {R"({"view_id": 7})",
         "the line holds none of \"change\", \"user\", \"profiles\", \"remove\", \"rename\" and \"share\""},
        {R"({"view_id": 7, "change": {}, "user": {}})",
         "one line holds one of \"change\", \"user\", \"profiles\", \"remove\", \"rename\" and \"share\""},
        {R"({"view_id": 7, "chnage": {}})", "unknown member \"chnage\" (change, user, profiles, remove, "
                                            "rename, share; or manifest or account alone)"},
        {R"({"account": {"name": "alice"}})", "an account needs a \"name\" and a \"password\" text"},
        {R"({"account": {"name": "alice", "password": "p", "uid": "1"}})",
         "an account's \"uid\", \"gid\" and \"is_admin\" are numbers"},
        {R"({"account": {"name": "alice", "password": "p"}, "view_id": 7})",
         "an account line is {\"account\": {...}} alone"},
        {R"({"view_id": 7, "share": {"privilege": {}}})", "a share needs a \"name\" text"},
        {R"({"view_id": 7, "share": {"name": "s", "privilege": {"alice": 2}}})",
         "a share's \"privilege\" maps user names to texts"},
        {R"({"view_id": 7, "share": {"name": "s", "node_id": "9"}})", "a share's \"node_id\" is a number"},
        {R"({"view_id": 7, "remove": ["/a"]})", "\"remove\" must be the path's text"},
        {R"({"view_id": 7, "rename": {"from": "/a"}})", "\"rename\" must be {\"from\": path, \"to\": path}"},
        {R"({"view_id": 7, "remove": "/no-such-path"})", "remove refused (0xA001)"},
        {R"({"view_id": 7, "rename": {"from": "/", "to": "/b"}})", "rename refused (0x3003)"},
        {R"({"view_id": 7, "change": "/a"})", "\"change\" must be an object of record fields"},
        {R"({"view_id": 7, "change": {"file": {"size": 1e3}}})", "numbers must be integers, not 1000"},
        {R"({"view_id": 7, "user": {"is_admin": true, "gid": 4}})",
         "\"user\" has no attribute \"gid\" (is_admin, uid, group)"},
        {R"({"view_id": 7, "user": [1]})", "\"user\" must be an object"},
        {R"({"view_id": 7, "profiles": "{}"})", "\"profiles\" must be an array"},
        {R"({"view_id": 7, "profiles": ["{}", {"file": 0.5}]})", "numbers must be integers, not 0.5"},
        {R"({"view_id": 7, "change": {"path": "/a", "content": "x", "content_file": "/etc/hostname"}})",
         "a change has \"content\" or \"content_file\", not both"},
        {R"({"view_id": 7, "change": {"path": "/a", "content": 1}})", "\"content\" must be a text"},
        {R"({"view_id": 7, "change": {"path": "/a", "content_file": "rel/file"}})",
         "\"content_file\" must be an absolute path"},
        {R"({"view_id": 7, "change": {"path": "/a", "content_file": "/no/such/file"}})",
         "cannot read /no/such/file: "},
        {R"({"view_id": 7, "change": {"path": "/a", "is_dir": true, "content": ""}})",
         "a folder or a removed path has no content"},
        {R"({"view_id": 7, "change": {"path": "/a", "is_removed": 1, "content": ""}})",
         "a folder or a removed path has no content"},
        {R"({"manifest": "/tmp/m", "view_id": 7})",
         "a manifest line is {\"manifest\": \"/absolute/path\"} alone"},
        {R"({"manifest": "m"})", "a manifest line is {\"manifest\": \"/absolute/path\"} alone"},
    };
    // Made once, outside the loop, so that the checks at the end cover the lines together.
    ChangeLog log;
    ContentStore store;
    AccountBook accounts;
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(ApplyJournalLine(log, store, accounts, c.line, error), -1) << c.line;
        // Position 0 makes this a prefix test; a reason found later in the message does not count.
        EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.line << " gave: " << error;
    }
    ChangeLog::PullQuery query;
    query.view_id = 7;
    const PObject reply = log.Pull(query);
    // Still 0 means no record was stored for the view, not even for the bad changes whose path was
    // good, such as the one with size 1e3.
    EXPECT_EQ(reply["next_sync_id"].asUInt64(), 0u);
    // One refused line listed a good profile before the broken one, so an empty list shows that a
    // line is applied whole or not at all.
    EXPECT_TRUE(reply["profile_list"].asArray().empty());
    // The line with the unknown "gid" also set is_admin, a valid attribute, which must not have
    // been kept.
    EXPECT_FALSE(reply.hasMember("is_admin"));

    // Blank lines and comments change nothing either, and do not fail.
    for (const char* quiet : {"", "   ", "# {\"view_id\": 7}", "\t# note"}) {
        std::string error;
        // A comment may follow white space, as in the last text, and may hold JSON that would
        // otherwise be parsed.
        EXPECT_EQ(ApplyJournalLine(log, store, accounts, quiet, error), 0) << quiet;
    }
    // Asked of the log directly this time, after the quiet lines as well.
    EXPECT_EQ(log.LastSyncId(7), 0u);
}

} // namespace
