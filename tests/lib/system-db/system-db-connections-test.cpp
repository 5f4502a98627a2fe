/*
 * Tests how SystemDB stores, updates, lists and deletes connections, and how a batch groups such
 * writes. Rows are written through SystemDB and then checked both through its own reads and with
 * plain SQL on the file, so a matching mistake in writer and reader would still show. Some tests
 * also capture the log, to find an expected message or to prove that secrets are absent. Expected
 * ids rely on each test starting with an empty database.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/util/password-obfuscation.h"
#include "tests/lib/system-db/client-db-log.h"
#include "tests/lib/system-db/system-db-fixture.h"

namespace systemdbtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST_F(SystemDBTest, AConnectionReadsBackAsWritten)
{
    ConnectionInfo info = FullConnection("bh-1");
    ASSERT_EQ(SystemDB::setConnectionEntry(info, FullProxy(), FullTunnel()), 0);
    // The insert stores the new row's id in info; the first row gets 1.
    ASSERT_EQ(info.conn_id, 1u);

    ConnectionEntry entry;
    ASSERT_EQ(SystemDB::getConnectionEntryByConnID(1, entry), 0);
    const ConnectionInfo& read = entry.connection_info;
    EXPECT_EQ(read.conn_id, 1u);
    EXPECT_EQ(read.c_mode, CM_DDNS);
    EXPECT_EQ(read.server_name, "nas.example");
    EXPECT_EQ(read.server_ip, "192.0.2.7");
    EXPECT_EQ(read.server_port, 6690);
    EXPECT_EQ(read.hopwire_mode, "LAN");
    EXPECT_EQ(read.username, "alice");
    EXPECT_EQ(read.password, "") << "the account password is never stored";
    EXPECT_EQ(read.bh_id, "bh-1");
    EXPECT_EQ(read.session, "session-token-1234");
    EXPECT_EQ(read.protocol_version, 70);
    EXPECT_EQ(read.computer_name, "desk");
    EXPECT_TRUE(read.use_ssl);
    EXPECT_TRUE(read.ssl_allow_untrust);
    EXPECT_EQ(read.ssl_signature, "ab:cd");
    EXPECT_EQ(read.version_info.major, 6);
    EXPECT_EQ(read.version_info.minor, 2);
    EXPECT_EQ(read.version_info.build_number, 3333);
    // Not written by the client: the column defaults.
    EXPECT_EQ(read.linked, 0);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.error, 0);
    // Unlike the three zeros above, this column defaults to 1.
    EXPECT_TRUE(read.user_is_admin);
    const ProxyInfo& proxy = entry.proxy_info;
    EXPECT_TRUE(proxy.use_proxy);
    EXPECT_TRUE(proxy.use_sys_proxy);
    EXPECT_EQ(proxy.proxy_ip, "proxy.example");
    EXPECT_EQ(proxy.proxy_port, 3128);
    EXPECT_EQ(proxy.user_name, "bob");
    EXPECT_EQ(proxy.password, "proxy-secret");
    EXPECT_EQ(proxy.domain, "CORP");
    EXPECT_EQ(proxy.host, "ws1");
    EXPECT_EQ(entry.tunnel_info, FullTunnel());
    EXPECT_TRUE(entry.tunnel_info.use_tunnel);

    // The file holds the proxy password only encoded, and no account password at all.
    std::string encoded;
    // Encoding the same password again must give the same text, or the comparison with the stored
    // column could not hold.
    SyncPassEnc("proxy-secret", encoded);
    EXPECT_EQ(Raw().One("SELECT proxy_password FROM connection_table;"), encoded);
    // Searches the bytes of the whole file, so a clear copy in any other table or column would be
    // found as well.
    const std::string dump = dvtest::ReadFile(Path());
    EXPECT_EQ(dump.find("proxy-secret"), std::string::npos);
    EXPECT_EQ(dump.find("account-secret"), std::string::npos);

    ConnectionInfo by_id;
    // Filled beforehand to show that the read clears the field instead of leaving the old value
    // standing.
    by_id.password = "kept?";
    ASSERT_EQ(SystemDB::getConnectionInfoById(1, by_id), 0);
    EXPECT_EQ(by_id.session, "session-token-1234");
    EXPECT_EQ(by_id.password, "");
}

// An empty password is stored as an empty string. Text that cannot be decoded costs only the
// password: the read still returns 0 and the rest of the entry stays usable.
TEST_F(SystemDBTest, AnEmptyOrDamagedProxyPasswordReadsEmpty)
{
    ConnectionInfo info = FullConnection("bh-1");
    ProxyInfo proxy = FullProxy();
    proxy.password.clear();
    ASSERT_EQ(SystemDB::setConnectionEntry(info, proxy, TunnelInfo()), 0);
    EXPECT_EQ(Raw().One("SELECT proxy_password FROM connection_table;"), "");
    ConnectionEntry entry;
    ASSERT_EQ(SystemDB::getConnectionEntryByConnID(info.conn_id, entry), 0);
    EXPECT_EQ(entry.proxy_info.password, "");

    // The asterisk and the space are outside the Base64 alphabet.
    ASSERT_EQ(Raw().Exec("UPDATE connection_table SET proxy_password = '*not base64*';"), SQLITE_OK);
    ASSERT_EQ(SystemDB::getConnectionEntryByConnID(info.conn_id, entry), 0);
    EXPECT_EQ(entry.proxy_info.password, "");
}

// Two rows share bh-1 with a bh-2 row between them, so the test can tell an update by server from
// an update by id or by range.
TEST_F(SystemDBTest, UpdateRewritesEveryRowOfTheServerAndReportsTheLowestId)
{
    const uint64_t first = AddConnection("bh-1");
    const uint64_t other = AddConnection("bh-2");
    const uint64_t second = AddConnection("bh-1");
    // Sets state that the update has to leave alone, spread over both rows of the server so that a
    // reset of either one shows.
    ASSERT_EQ(SystemDB::setLinkByConnection(first, 1), 0);
    ASSERT_EQ(SystemDB::setConnectionStatus(first, 2), 0);
    ASSERT_EQ(SystemDB::setConnectionErr(second, -6), 0);
    ASSERT_EQ(Raw().Exec("UPDATE connection_table SET user_uid = 1026, user_is_admin = 0;"), SQLITE_OK);

    ConnectionInfo info = FullConnection("bh-1");
    info.server_ip = "198.51.100.1";
    // The update does not write username and linked: the rows below keep "alice" and, for the
    // first one, a link of 1.
    info.username = "mallory";
    info.linked = 0;
    info.session = "token-2";
    ProxyInfo proxy = FullProxy();
    proxy.password = "new-proxy-secret";
    ASSERT_EQ(SystemDB::updateConnectionEntry(info, proxy, TunnelInfo()), 0);
    EXPECT_EQ(info.conn_id, first);

    // Both bh-1 rows take the new address and token, and use_tunnel drops to 0 through the default
    // TunnelInfo, while status, error and user_uid survive. The bh-2 row keeps the values it was
    // added with.
    EXPECT_EQ(
        Raw().Query("SELECT id, server_ip, session, username, linked, status, error, user_uid, use_tunnel "
                    "FROM connection_table ORDER BY id;"),
        (Rows{{std::to_string(first), "198.51.100.1", "token-2", "alice", "1", "2", "0", "1026", "0"},
              {std::to_string(other), "192.0.2.7", "session-token-1234", "alice", "0", "0", "0", "1026", "1"},
              {std::to_string(second), "198.51.100.1", "token-2", "alice", "0", "0", "-6", "1026", "0"}}));
    ConnectionEntry entry;
    // Reads the second row, not the one whose id was reported, to show that the proxy settings
    // reached it too.
    ASSERT_EQ(SystemDB::getConnectionEntryByConnID(second, entry), 0);
    EXPECT_EQ(entry.proxy_info.password, "new-proxy-secret");
}

TEST_F(SystemDBTest, UpdateOfAnUnknownServerChangesNothing)
{
    AddConnection("bh-1");
    const Rows before = Raw().Query("SELECT * FROM connection_table;");
    clientdbtest::LogCapture log;
    ConnectionInfo info = FullConnection("bh-9");
    // A preset id shows that a failed update leaves the caller's value as it was.
    info.conn_id = 77;
    EXPECT_EQ(SystemDB::updateConnectionEntry(info, ProxyInfo(), TunnelInfo()), -1);
    EXPECT_EQ(info.conn_id, 77u);
    EXPECT_EQ(Raw().Query("SELECT * FROM connection_table;"), before);
    // Matched letter for letter, so a change to the spelling of the message has to be made here
    // too.
    EXPECT_THAT(log.Text(), HasSubstr("cannnot get id for last update connection"));
}

TEST_F(SystemDBTest, ReadsOfMissingRowsLeaveTheRecord)
{
    clientdbtest::LogCapture log;
    ConnectionEntry entry;
    // A marker value: if a failed read reset or partly filled the record, it would be gone.
    entry.connection_info.server_name = "untouched";
    EXPECT_EQ(SystemDB::getConnectionEntryByConnID(42, entry), -1);
    EXPECT_EQ(entry.connection_info.server_name, "untouched");
    ConnectionInfo info;
    info.server_name = "untouched";
    EXPECT_EQ(SystemDB::getConnectionInfoById(42, info), -1);
    EXPECT_EQ(info.server_name, "untouched");
    EXPECT_THAT(log.Text(), HasSubstr("connection 42 does not exit"));
}

TEST_F(SystemDBTest, OneColumnWritersAndDelete)
{
    const uint64_t a = AddConnection("bh-1");
    const uint64_t b = AddConnection("bh-2");
    EXPECT_EQ(SystemDB::setConnectionStatus(a, 3), 0);
    EXPECT_EQ(SystemDB::setConnectionErr(a, -5), 0);
    EXPECT_EQ(SystemDB::setLinkByConnection(a, 1), 0);
    EXPECT_EQ(SystemDB::setPackageVersion(a, VersionInfo{7, 1, 4321}), 0);
    // An id without a row changes nothing and succeeds.
    for (const auto& write :
         {SystemDB::setConnectionStatus, SystemDB::setConnectionErr, SystemDB::setLinkByConnection})
        EXPECT_EQ(write(99, 1), 0);
    EXPECT_EQ(SystemDB::setPackageVersion(99, VersionInfo{1, 1, 1}), 0);
    // The first row shows each of the four writers reaching its own columns; the second still
    // holds the version 6.2 build 3333 it was created with, so none of them touched other rows.
    EXPECT_EQ(
        Raw().Query("SELECT id, status, error, linked, major, minor, package_version FROM connection_table "
                    "ORDER BY id;"),
        (Rows{{std::to_string(a), "3", "-5", "1", "7", "1", "4321"},
              {std::to_string(b), "0", "0", "0", "6", "2", "3333"}}));

    AddSession("/home/u/Sync", a);
    // Inserted with SQL, so that the connection has a cached view without going through SystemDB.
    ASSERT_EQ(
        Raw().Exec("INSERT INTO server_view_table (view_id, conn_id) VALUES (1, " + std::to_string(a) + ");"),
        SQLITE_OK);
    EXPECT_EQ(SystemDB::deleteConnection(a), 0);
    // The second call finds no row and still succeeds, so deleting can be repeated.
    EXPECT_EQ(SystemDB::deleteConnection(a), 0);
    // Joins all remaining ids, so it equals b only when b is the one row left.
    EXPECT_EQ(Raw().One("SELECT group_concat(id) FROM connection_table;"), std::to_string(b));
    // Sessions and cached views are the caller's to remove.
    EXPECT_EQ(Raw().One("SELECT count(*) FROM session_table;"), "1");
    EXPECT_EQ(Raw().One("SELECT count(*) FROM server_view_table;"), "1");
}

// The lists start out filled, so finding them empty proves that the calls clear old content even
// when there are no rows to add.
TEST_F(SystemDBTest, ListsInTheirOrder)
{
    std::list<long> versions{99};
    EXPECT_EQ(SystemDB::getPackageVersionList(versions), 0);
    EXPECT_THAT(versions, IsEmpty());
    std::list<ConnectionEntry> entries(2);
    EXPECT_EQ(SystemDB::getConnectionEntryList(entries), 0);
    EXPECT_THAT(entries, IsEmpty());

    // The builds are out of order and 3 occurs twice. The version list must come back in
    // descending order with the duplicate kept, while the entries follow their ids, that is the
    // order of insertion.
    for (const long build : {3, 1, 2, 3}) {
        ConnectionInfo info = FullConnection("bh-" + std::to_string(build));
        info.version_info.build_number = build;
        ASSERT_EQ(SystemDB::setConnectionEntry(info, ProxyInfo(), TunnelInfo()), 0);
    }
    ASSERT_EQ(SystemDB::getPackageVersionList(versions), 0);
    EXPECT_THAT(versions, ElementsAre(3, 3, 2, 1));
    ASSERT_EQ(SystemDB::getConnectionEntryList(entries), 0);
    std::vector<uint64_t> ids;
    for (const ConnectionEntry& entry : entries)
        ids.push_back(entry.connection_info.conn_id);
    EXPECT_THAT(ids, ElementsAre(1, 2, 3, 4));
}

// The session token and the passwords, clear or encoded, stay out of every
// line, DEBUG and expanded statements included.
TEST_F(SystemDBTest, SecretsNeverReachTheLog)
{
    // The stored form can be decoded again, as reading a connection back does, so it counts as a
    // secret like the clear password.
    std::string encoded_proxy;
    SyncPassEnc("proxy-secret", encoded_proxy);
    clientdbtest::LogCapture log;
    ConnectionInfo info = FullConnection("bh-1");
    ASSERT_EQ(SystemDB::setConnectionEntry(info, FullProxy(), FullTunnel()), 0);
    ASSERT_EQ(SystemDB::updateConnectionEntry(info, FullProxy(), FullTunnel()), 0);
    ConnectionEntry entry;
    ASSERT_EQ(SystemDB::getConnectionEntryByConnID(info.conn_id, entry), 0);
    std::list<ConnectionEntry> entries;
    ASSERT_EQ(SystemDB::getConnectionEntryList(entries), 0);
    AddSession("/home/u/Sync", info.conn_id);
    PathInfo path_info;
    ASSERT_EQ(SystemDB::getPathInfoByPath("/home/u/Sync/a.txt", path_info), 0);
    ASSERT_EQ(SystemDB::setUserProxyInfo(FullProxy()), 0);
    ProxyInfo proxy;
    ASSERT_EQ(SystemDB::getUserProxyInfo(proxy), 0);

    const std::string text = log.Text();
    // These two checks show that DEBUG lines and statements with their values really were
    // captured. Without them an empty log would pass the search for secrets below.
    EXPECT_THAT(text, HasSubstr("[DEBUG]"));
    EXPECT_THAT(text, HasSubstr("/home/u/Sync/a.txt"));
    for (const std::string& secret : {std::string("session-token-1234"), std::string("proxy-secret"),
                                      std::string("account-secret"), encoded_proxy})
        EXPECT_THAT(text, Not(HasSubstr(secret))) << secret;
}

// A batch keeps its rows only with its commit, and another thread's call
// waits for it: it never reads rows the batch may still take back.
TEST_F(SystemDBTest, ABatchIsKeptWholeOrNotAtAllAndOthersWaitForIt)
{
    // The dropped round runs first and must leave nothing behind, so the committed round can
    // expect exactly one row in each table.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "dropped");
        // Starts at -1, which differs from both expected counts, so a reader that never stored a
        // result would be noticed.
        std::atomic<int> seen{-1};
        // Declared outside the block because the thread has to outlive the batch it waits for.
        std::thread reader;
        {
            SystemDB::Batch batch;
            ASSERT_EQ(batch.status(), 0);
            ConnectionInfo info = FullConnection("bh-batch");
            ASSERT_EQ(SystemDB::setConnectionEntry(info, FullProxy(), FullTunnel()), 0);
            AddSession("/home/u/Batch", info.conn_id);
            // Started after both inserts: a reader that did not wait could count 1 in the dropped
            // round, where 0 is expected.
            reader = std::thread([&seen] {
                std::list<ConnectionEntry> entries;
                SystemDB::getConnectionEntryList(entries);
                seen = static_cast<int>(entries.size());
            });
            // Without a commit, the end of the block destroys the batch and its rows are taken
            // back.
            if (commit)
                EXPECT_EQ(batch.commit(), 0);
        }
        // Joining inside the block would hang, since the reader waits for the batch to end.
        reader.join();
        const size_t rows = commit ? 1 : 0;
        EXPECT_EQ(Raw().Query("SELECT id FROM connection_table;").size(), rows);
        EXPECT_EQ(Raw().Query("SELECT id FROM session_table;").size(), rows);
        EXPECT_EQ(seen, static_cast<int>(rows));
    }
}

// A batch that could not begin reports it through status, and a commit on it fails too, so a
// caller that skips the first check still learns that nothing was written.
TEST_F(SystemDBTest, ABatchOfAClosedDatabaseNeverBegins)
{
    SystemDB::destroy();
    SystemDB::Batch batch;
    EXPECT_EQ(batch.status(), -1);
    EXPECT_EQ(batch.commit(), -1);
}

} // namespace
} // namespace systemdbtest
