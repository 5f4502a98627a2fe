/*
 * Drives ParseServerOptions through a small helper and looks at the three things it yields: the
 * return code, the filled ServerOptions and the error text. One test reads back a long accepted
 * command line field by field, then parses a lone --help to pin the default values. The other
 * walks a table of refused command lines and compares each message word for word. No server is
 * started, so the paths given need not exist for these checks.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testserver/server-options.h"

namespace {

// Takes the vector by value, so the insertion below changes a copy and the caller's list stays as
// it was. Returns the parser's own result: 0 when accepted, -1 when refused.
int Parse(std::vector<const char*> args, ServerOptions& options, std::string& error)
{
    // Slot 0 holds the program name, as in main's argv: {"--port", "-1"} reaches the parser as
    // three arguments.
    args.insert(args.begin(), "driftvale-testserver");
    // Unlike main's argv, this array has no null pointer after its last element, so the count is
    // the parser's only bound.
    return ParseServerOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(ServerOptionsTest, EveryOptionInBothForms)
{
    ServerOptions options;
    std::string error;
    // Values come both as the next argument and after an equals sign. The assertion is fatal
    // because the field checks below mean nothing after a refusal.
    ASSERT_EQ(Parse({"--port",
                     "4700",
                     "--cert=/c.pem",
                     "--key",
                     "/k.pem",
                     "--script",
                     "/s",
                     "--request-log=/r",
                     "--server-version",
                     "4.0.1200",
                     "--alive=0",
                     "--log-levels",
                     "/levels",
                     "--request-timeout=0",
                     "--max-connections",
                     "3",
                     "--token",
                     "t1",
                     "--token=t2",
                     "--changes",
                     "/j",
                     "--store=/s",
                     "--batch=2",
                     "--long-poll-hold",
                     "5",
                     "--long-poll-keepalive=0",
                     "--serve-uid",
                     "65534",
                     "--bind=::1",
                     "--database-id",
                     "db",
                     "--server-id=srv",
                     "--alias",
                     "box",
                     "--protocol-version",
                     "69"},
                    options, error),
              0)
        << error;
    const ServerSettings& s = options.settings;
    EXPECT_EQ(s.port, 4700);
    EXPECT_EQ(s.cert_path, "/c.pem");
    EXPECT_EQ(s.key_path, "/k.pem");
    EXPECT_EQ(s.script_path, "/s");
    EXPECT_EQ(s.request_log_path, "/r");
    EXPECT_EQ(s.package_version.major, 4u);
    EXPECT_EQ(s.package_version.minor, 0u);
    EXPECT_EQ(s.package_version.build, 1200u);
    // The default is 30, so reading 0 here proves that an explicit zero is kept and not taken for
    // a missing value.
    EXPECT_EQ(s.alive, 0u);
    EXPECT_EQ(options.log_levels, "/levels");
    EXPECT_EQ(s.request_timeout, 0u);
    EXPECT_EQ(s.max_connections, 3);
    // A repeated --token adds to the list in command line order, whichever form each one uses.
    EXPECT_EQ(s.tokens, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(s.changes_path, "/j");
    EXPECT_EQ(s.store_path, "/s");
    EXPECT_EQ(s.batch, 2u);
    EXPECT_EQ(s.long_poll_hold, 5u);
    EXPECT_EQ(s.long_poll_keepalive, 0u);
    EXPECT_EQ(s.serve_uid, 65534);
    EXPECT_EQ(s.bind_address, "::1");
    EXPECT_EQ(s.database_id, "db");
    EXPECT_EQ(s.server_id, "srv");
    EXPECT_EQ(s.alias, "box");
    EXPECT_EQ(s.protocol_version, 69);
    EXPECT_FALSE(options.help);

    // A fresh object, so no value from the long command line above can pass for a default.
    ServerOptions defaults;
    ASSERT_EQ(Parse({"--help"}, defaults, error), 0);
    EXPECT_TRUE(defaults.help);
    EXPECT_EQ(defaults.settings.port, 0);
    EXPECT_EQ(defaults.settings.alive, 30u);
    EXPECT_EQ(defaults.settings.package_version.build, 3501u);
    EXPECT_EQ(defaults.settings.request_timeout, 60u);
    EXPECT_EQ(defaults.settings.max_connections, 64);
    EXPECT_TRUE(defaults.settings.tokens.empty());
    EXPECT_TRUE(defaults.settings.changes_path.empty());
    EXPECT_TRUE(defaults.settings.store_path.empty());
    EXPECT_EQ(defaults.settings.batch, 1000u);
    EXPECT_EQ(defaults.settings.long_poll_hold, 60u);
    EXPECT_EQ(defaults.settings.long_poll_keepalive, 20u);
    EXPECT_EQ(defaults.settings.serve_uid, -1);
}

TEST(ServerOptionsTest, BadCommandLinesSayWhy)
{
    struct Case {
        std::vector<const char*> args;
        const char* reason;
    };
    // Numeric rows sit just outside a limit, such as 65536 or 1000001, or have trailing text, as
    // in "3s". An empty "--cert=" gets the same message as an option with nothing after it.
    const std::vector<Case> cases = {
        {{"--port"}, "option --port needs a value"},
        {{"--port", "-1"}, "--port takes a number from 0 to 65535, not \"-1\""},
        {{"--port", "65536"}, "--port takes a number from 0 to 65535, not \"65536\""},
        {{"--alive", "3s"}, "--alive takes a number of seconds, not \"3s\""},
        {{"--server-version", "3.2"}, "--server-version takes MAJOR.MINOR.BUILD, not \"3.2\""},
        {{"--server-version", "3.2.1.0"}, "--server-version takes MAJOR.MINOR.BUILD, not \"3.2.1.0\""},
        {{"--cert="}, "option --cert needs a value"},
        {{"--request-timeout", "1m"}, "--request-timeout takes a number of seconds, not \"1m\""},
        {{"--max-connections", "0"}, "--max-connections takes a number from 1 to 65535, not \"0\""},
        {{"--max-connections", "70000"}, "--max-connections takes a number from 1 to 65535, not \"70000\""},
        {{"--batch", "0"}, "--batch takes a number from 1 to 1000000, not \"0\""},
        {{"--batch", "1000001"}, "--batch takes a number from 1 to 1000000, not \"1000001\""},
        {{"--long-poll-hold", "1m"}, "--long-poll-hold takes a number of seconds, not \"1m\""},
        {{"--long-poll-keepalive=-1"}, "--long-poll-keepalive takes a number of seconds, not \"-1\""},
        {{"--changes"}, "option --changes needs a value"},
        {{"--serve-uid", "nobody"}, "--serve-uid takes a user id, not \"nobody\""},
        {{"--protocol-version", "256"}, "--protocol-version takes a number from 0 to 255, not \"256\""},
        {{"--serve-uid", "4294967295"}, "--serve-uid takes a user id, not \"4294967295\""},
        {{"--portt", "1"}, "unknown option --portt"},
        {{"4700"}, "unknown option 4700"},
    };
    for (const Case& c : cases) {
        ServerOptions options;
        // 99 differs from the default 0, so both a stored bad value and a reset to defaults would
        // show.
        options.settings.port = 99;
        std::string error;
        // The reason is printed on failure because all rows share this line, and it tells which
        // one failed.
        EXPECT_EQ(Parse(c.args, options, error), -1) << c.reason;
        EXPECT_EQ(error, c.reason);
        EXPECT_EQ(options.settings.port, 99) << "a refused command line must leave the options alone";
    }
}

} // namespace
