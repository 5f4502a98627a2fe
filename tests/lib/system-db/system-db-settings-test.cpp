/*
 * Covers the settings kept as key and value rows in system_table: general options, the user's
 * proxy, language, computer name and the linked flag. The tests write through SystemDB, compare
 * the exact text rows through the raw connection, and read the values back. Getters fill a struct
 * that already holds values, so the tests put markers into it to see which fields a call assigns.
 * Triggers that refuse a write are used to show that a setter touching several rows changes them
 * together or not at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/util/password-obfuscation.h"
#include "tests/lib/system-db/client-db-log.h"
#include "tests/lib/system-db/system-db-fixture.h"

namespace systemdbtest {
namespace {

using ::testing::HasSubstr;

// Makes every insert of the key fail, as a full disk or a lock would.
void RefuseKey(RawDb& raw, const std::string& key)
{
    // The trigger is stored in the database file, so it also fires for SystemDB's own connection.
    // The key is pasted into the SQL text and therefore must not contain a quote.
    ASSERT_EQ(raw.Exec("CREATE TRIGGER refuse BEFORE INSERT ON system_table WHEN NEW.key = '" + key +
                       "' BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
              SQLITE_OK);
}

TEST_F(SystemDBTest, ANewFileLeavesTheCallersDefaults)
{
    GeneralOptions options;
    // A marker: with no open_folder row in the file, the getter has nothing to assign and the
    // value must stay.
    options.open_folder = "mine";
    ASSERT_EQ(SystemDB::getGeneralOptions(options), 0);
    EXPECT_TRUE(options.enable_desktop_notification && options.enable_iconoverlay &&
                options.enable_filtered_iconoverlay && options.enable_startup && options.show_tutorial);
    EXPECT_FALSE(options.use_bw_icon);
    EXPECT_EQ(options.sync_mode, 0);
    EXPECT_EQ(options.open_folder, "mine");

    ProxyInfo proxy;
    proxy.proxy_ip = "kept";
    ASSERT_EQ(SystemDB::getUserProxyInfo(proxy), 0);
    EXPECT_EQ(proxy.proxy_ip, "kept");

    // Unlike the two getters above, checkLinked does assign its result when the row is missing:
    // the 5 becomes 0.
    int linked = 5;
    ASSERT_EQ(SystemDB::checkLinked(linked), 0);
    EXPECT_EQ(linked, 0);
    ASSERT_EQ(Raw().Exec("INSERT INTO system_table VALUES ('linked', '1');"), SQLITE_OK);
    ASSERT_EQ(SystemDB::checkLinked(linked), 0);
    EXPECT_EQ(linked, 1);
}

TEST_F(SystemDBTest, GeneralOptionsRoundTrip)
{
    // enable_iconoverlay and show_tutorial keep their default of true, so both boolean values go
    // through the write and the read.
    GeneralOptions options;
    options.enable_desktop_notification = false;
    options.enable_filtered_iconoverlay = false;
    options.enable_startup = false;
    options.use_bw_icon = true;
    options.sync_mode = 1;
    options.open_folder = "/home/u/it's";
    ASSERT_EQ(SystemDB::setGeneralOptions(options), 0);
    options.open_folder = "/home/u/Sync";
    // Writes the same keys again. The table ignores a second plain insert of a key, so the new
    // folder arrives only if the setter asks for a replacement.
    ASSERT_EQ(SystemDB::setGeneralOptions(options), 0);

    // Booleans and numbers are stored as text, and use_bw_icon goes under the key
    // use_black_white_icon. Files already written depend on these spellings.
    EXPECT_EQ(Raw().Query("SELECT key, value, typeof(value) FROM system_table WHERE key <> 'release_version' "
                          "ORDER BY key;"),
              (Rows{{"enable_desktop_notification", "0", "text"},
                    {"enable_filtered_iconoverlay", "0", "text"},
                    {"enable_iconoverlay", "1", "text"},
                    {"enable_startup", "0", "text"},
                    {"open_folder", "/home/u/Sync", "text"},
                    {"show_tutorial", "1", "text"},
                    {"sync_mode", "1", "text"},
                    {"use_black_white_icon", "1", "text"}}));
    GeneralOptions read;
    ASSERT_EQ(SystemDB::getGeneralOptions(read), 0);
    EXPECT_FALSE(read.enable_desktop_notification);
    EXPECT_TRUE(read.enable_iconoverlay);
    EXPECT_FALSE(read.enable_filtered_iconoverlay);
    EXPECT_FALSE(read.enable_startup);
    EXPECT_TRUE(read.use_bw_icon);
    EXPECT_TRUE(read.show_tutorial);
    EXPECT_EQ(read.sync_mode, 1);
    EXPECT_EQ(read.open_folder, "/home/u/Sync");

    // Only exactly 1 is true.
    ASSERT_EQ(Raw().Exec("UPDATE system_table SET value = '2' WHERE key = 'show_tutorial';"), SQLITE_OK);
    // read still holds true from the call before, so the getter has to assign false here and not
    // just skip the value.
    ASSERT_EQ(SystemDB::getGeneralOptions(read), 0);
    EXPECT_FALSE(read.show_tutorial);
}

TEST_F(SystemDBTest, AFailedOptionsWriteKeepsEveryOldValue)
{
    // Stores a full set of options first, so there are old values that a partial write could
    // damage.
    ASSERT_EQ(SystemDB::setGeneralOptions(GeneralOptions()), 0);
    const Rows before = Raw().Query("SELECT * FROM system_table ORDER BY key;");
    RefuseKey(Raw(), "open_folder");
    GeneralOptions options;
    options.enable_iconoverlay = false;
    options.sync_mode = 1;
    clientdbtest::LogCapture log;
    EXPECT_EQ(SystemDB::setGeneralOptions(options), -1);
    EXPECT_EQ(Raw().Query("SELECT * FROM system_table ORDER BY key;"), before);
    // 19 is SQLITE_CONSTRAINT, the code SQLite gives for RAISE(ABORT), and "refused" is the
    // trigger's own message.
    EXPECT_THAT(log.Text(), HasSubstr("setGeneralOptions fail ret = 19 refused"));
}

TEST_F(SystemDBTest, UserProxyRoundTripsWithTheWordEncoded)
{
    ProxyInfo proxy = FullProxy();
    proxy.auth_type = ProxyInfo::AUTH_NTLMv2;
    ASSERT_EQ(SystemDB::setUserProxyInfo(proxy), 0);
    std::string encoded;
    // Encodes the same word with the library function, so the expected row follows the encoding
    // without spelling it out here.
    SyncPassEnc("proxy-secret", encoded);
    EXPECT_EQ(Raw().Query("SELECT key, value FROM system_table WHERE key LIKE 'user%' ORDER BY key;"),
              (Rows{{"user_proxy_domain", "CORP"},
                    {"user_proxy_host", "ws1"},
                    {"user_proxy_ip", "proxy.example"},
                    {"user_proxy_pass", encoded},
                    {"user_proxy_port", "3128"},
                    {"user_proxy_user", "bob"},
                    {"user_use_proxy", "1"},
                    {"user_use_sys_proxy", "1"}}));
    // Searches the bytes of the whole file, which would also find the plain word outside the row
    // that was just checked.
    EXPECT_EQ(dvtest::ReadFile(Path()).find("proxy-secret"), std::string::npos);

    ProxyInfo read;
    // Differs from the AUTH_NTLMv2 that was passed to the setter, so a stored and restored type
    // would show.
    read.auth_type = ProxyInfo::AUTH_BASIC;
    ASSERT_EQ(SystemDB::getUserProxyInfo(read), 0);
    EXPECT_TRUE(read.use_proxy);
    EXPECT_TRUE(read.use_sys_proxy);
    EXPECT_EQ(read.proxy_ip, "proxy.example");
    EXPECT_EQ(read.proxy_port, 3128);
    EXPECT_EQ(read.user_name, "bob");
    EXPECT_EQ(read.password, "proxy-secret");
    EXPECT_EQ(read.domain, "CORP");
    EXPECT_EQ(read.host, "ws1");
    EXPECT_EQ(read.auth_type, ProxyInfo::AUTH_BASIC) << "not stored";

    // An empty password is written as an empty value and replaces the old one; if the row were
    // skipped, the former password would come back on the next read.
    proxy.password.clear();
    ASSERT_EQ(SystemDB::setUserProxyInfo(proxy), 0);
    EXPECT_EQ(Raw().One("SELECT value FROM system_table WHERE key = 'user_proxy_pass';"), "");
    ASSERT_EQ(SystemDB::getUserProxyInfo(read), 0);
    EXPECT_EQ(read.password, "");

    // A failure part-way keeps the old settings whole.
    const Rows before = Raw().Query("SELECT * FROM system_table ORDER BY key;");
    RefuseKey(Raw(), "user_proxy_pass");
    proxy.proxy_ip = "changed.example";
    EXPECT_EQ(SystemDB::setUserProxyInfo(proxy), -1);
    // Neither the new address nor another row of the refused call may remain, or the proxy would
    // mix old and new settings.
    EXPECT_EQ(Raw().Query("SELECT * FROM system_table ORDER BY key;"), before);
}

TEST_F(SystemDBTest, ARowWithoutAKeyResetsTheProxyAndReadingGoesOn)
{
    ASSERT_EQ(SystemDB::setUserProxyInfo(FullProxy()), 0);
    // Earlier files may hold one: a VARCHAR key of a rowid table takes NULL.
    ASSERT_EQ(Raw().Exec("INSERT INTO system_table (rowid, key, value) VALUES (-1, NULL, 'x');"), SQLITE_OK);
    clientdbtest::LogCapture log;
    ProxyInfo read;
    // Row id -1 puts the NULL key ahead of the normal rows when the table is read in rowid order.
    // The getter logs it, falls back to defaults and carries on, so the address from the later
    // rows still arrives.
    ASSERT_EQ(SystemDB::getUserProxyInfo(read), 0);
    EXPECT_THAT(log.Text(), HasSubstr("get proxy info failed, use default setting"));
    EXPECT_EQ(read.proxy_ip, "proxy.example") << "rows after the NULL key are read";
}

TEST_F(SystemDBTest, LanguageAndComputerName)
{
    const uint64_t a = AddConnection("bh-a");
    ASSERT_EQ(SystemDB::setLanguageOptions("de"), 0);
    ASSERT_EQ(SystemDB::setLanguageOptions("it's"), 0);
    // One row, not two: the second language replaced the first.
    EXPECT_EQ(Raw().Query("SELECT value FROM system_table WHERE key = 'language';"), (Rows{{"it's"}}));

    ASSERT_EQ(SystemDB::setComputername("Desk 'one'"), 0);
    // Added between the two calls with the fixture's name "desk", so the second call has to rename
    // an old and a new connection.
    const uint64_t b = AddConnection("bh-b");
    ASSERT_EQ(SystemDB::setComputername("Desk two"), 0);
    EXPECT_EQ(Raw().One("SELECT value FROM system_table WHERE key = 'computer_name';"), "Desk two");
    EXPECT_EQ(Raw().Query("SELECT id, computer_name FROM connection_table ORDER BY id;"),
              (Rows{{std::to_string(a), "Desk two"}, {std::to_string(b), "Desk two"}}));

    // Both or neither.
    ASSERT_EQ(Raw().Exec("CREATE TRIGGER refuse BEFORE UPDATE ON connection_table BEGIN SELECT RAISE(ABORT, "
                         "'refused'); END;"),
              SQLITE_OK);
    clientdbtest::LogCapture log;
    // The trigger refuses the update of the connections, so the new name in system_table has to be
    // undone with it. Otherwise the setting and the connections would disagree about the
    // computer's name.
    EXPECT_EQ(SystemDB::setComputername("Laptop"), -1);
    EXPECT_EQ(Raw().One("SELECT value FROM system_table WHERE key = 'computer_name';"), "Desk two");
    EXPECT_THAT(log.Text(), HasSubstr("setComputername fail ret = 19 refused"));
}

} // namespace
} // namespace systemdbtest
