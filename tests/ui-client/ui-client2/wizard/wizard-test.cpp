// The wizard's frame: its texts of the client's error codes, and the path
// test behind the busy sheet against the real test server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "include/error-code.h"
#include "lib/autoconn/auto-connect-result.h"
#include "lib/channel/channel.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/recording-wizard-host.h"
#include "tests/ui-client/ui-client2/settings/settings-fixture.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/wizard/wizard-manager.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// A port of 127.0.0.1 that nothing listens on.
int ClosedPort()
{
    // The port in address stays zero from the empty braces, so bind lets the kernel pick a free
    // one. Once the socket is closed, a connection to that port is refused.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Only getsockname tells which port the kernel picked, and it needs the socket still open. It
    // fills address in place, in network byte order, hence the ntohs on return.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Alice's connection to the test server at port as a path test finds it,
// its certificate checked against the test authority.
ConnectionEntry Found(int port)
{
    // The authority is set through a static call, not in the entry, so it has to be in place
    // before the entry is used to connect. The certificate check then has both the name
    // "localhost" and the address to go by.
    Channel::SetVerifyCAPath(dvtest::TestCertificates::Get().ca());
    ConnectionEntry entry;
    ConnectionInfo& conn = entry.connection_info;
    conn.c_mode = AutoConnectResult::METHOD_DIRECT_DN;
    conn.server_name = "localhost:" + std::to_string(port);
    conn.server_ip = "127.0.0.1";
    conn.server_port = port;
    // The password is left out on purpose of the tests: each caller puts the one it needs into the
    // entry.
    conn.username = dvtest::kAlice;
    conn.computer_name = "pc-test";
    conn.protocol_version = 70;
    return entry;
}

class WizardTest : public settingstest::SettingsFixture {
protected:
    // A member rather than a local, so it outlives each Wizard that a test builds with a pointer
    // to it.
    dvtest::RecordingWizardHost host;
};

TEST_F(WizardTest, EveryClientErrorHasItsText)
{
    // Two pairs of codes share one text, so the text alone does not tell ERR_USER from
    // ERR_PASSWORD. The last row is a code without a text of its own: its number goes into the
    // general message.
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {ERR_SSL_CHANGE, "SSL certificate has been changed."},
        {ERR_SSL_VERIFY_FAIL, "Untrusted SSL certificate"},
        {ERR_AUTH, "Authentication error"},
        {ERR_BHOSDISABLE, "Authentication error"},
        {ERR_USER, "Invalid username/password or insufficient user privilege."},
        {ERR_PASSWORD, "Invalid username/password or insufficient user privilege."},
        {ERR_VERSION,
         "Please make sure Driftvale is updated to the latest version both on the Boxhaven and your "
         "computer, and then try again."},
        {ERR_IO, "Connection failed. Please check your network settings and try again."},
        {-7, "An error occurred (error code: -7). Please contact Quillmar Online Support for help."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Wizard::ErrCode2ErrMsg(c.code).toStdString(), c.text) << c.code;
}

TEST_F(WizardTest, AShareTakesItsFilterFromAFileOrSaysItCannot)
{
    BlackList2 rules;
    rules.Clear();
    {
        // The inner block ends the Hold before the rules are written out and queried below.
        BlackList2::Hold hold(rules);
        ASSERT_EQ(BlackList2::InsertFilter(&hold->file, BlackList2::FILTER_KEY_EXT, ustring("tmp")), 0);
    }
    const std::string path = root / "blacklist.filter";
    ASSERT_EQ(rules.Write(ustring(path)), 0);
    Wizard::ShareInfo share;
    EXPECT_EQ(share.initiate_black_list(path), 0);
    // The answer is compared with that of the rules the file was written from, so this checks that
    // the rules survive the trip through the file.
    EXPECT_EQ(share.black_list.TestFilePath(ustring("/a.tmp")), rules.TestFilePath(ustring("/a.tmp")));
    EXPECT_EQ(share.initiate_black_list(root / "missing.filter"), -1);
}

// Each outcome of the path test: its result, its one warning over the
// wizard after the busy sheet, and the protocol version kept.
TEST_F(WizardTest, ThePathTestRunsBehindTheBusySheetAndSaysWhatStopsIt)
{
    // The result separates three outcomes: -1 for no connection, 0 for a server reached but of an
    // unsuitable version, 1 for a pass. Version 69 blames the package and 80 the client. A refused
    // version is kept as the server gave it, while the accepted 75 leaves 70 in the connection.
    const struct {
        const char* name;
        std::vector<std::string> server_options; // no server when empty
        int result;
        const char* warning; // none when empty
        int kept_version;
    } cases[] = {
        {"a closed port", {}, -1, "Connection failed. Please check your network settings and try again.", 0},
        {"protocol 69",
         {"--protocol-version", "69"},
         0,
         "Your Driftvale package version is not up-to-date. Please update your Driftvale package.",
         69},
        {"protocol 80",
         {"--protocol-version", "80"},
         0,
         "Your Driftvale Client version is not up-to-date. Please update your Driftvale Client.",
         80},
        {"protocol 75", {"--protocol-version", "75"}, 1, "", 70},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the if, so that a started server runs until the end of its case.
        std::unique_ptr<dvtest::UiServer> server;
        int port = ClosedPort();
        if (!c.server_options.empty()) {
            server = std::make_unique<dvtest::UiServer>(dvtest::TestCertificates::Get().serverCert(),
                                                        dvtest::TestCertificates::Get().serverKey(),
                                                        c.server_options);
            // Port 0 means the server did not come up. The assertion ends the test there, with the
            // server's own error output as the message.
            ASSERT_NE(server->port(), 0) << server->Stderr();
            port = server->port();
        }
        Wizard wizard(Wizard::MODE_WIZARD, &host);
        wizard.show();
        // The answerer has to exist before testConnection, which returns only after its sheets
        // have been answered; without it the call would wait for a user.
        const settingstest::SheetAnswerer answerer(wizard);
        ConnectionInfo conn;
        conn.server_name = "127.0.0.1:" + std::to_string(port);
        ProxyInfo proxy;
        TunnelInfo tunnel;
        VersionInfo version;
        // The warnings are sheets with loops of their own: answered, they
        // have all been shown once the call returns. The busy sheet may go
        // before the answerer sees it.
        EXPECT_EQ(wizard.testConnection(conn, proxy, tunnel, version), c.result);
        // Splitting an empty text would otherwise give one empty part, and the case without a
        // warning would count one.
        QStringList warnings = answerer.texts().split('\n', Qt::SkipEmptyParts);
        // The busy sheet's own text comes in its markup, when the answerer
        // saw it at all.
        warnings.erase(std::remove_if(warnings.begin(), warnings.end(),
                                      [](const QString& w) { return w.contains("Testing connection..."); }),
                       warnings.end());
        const bool warned = *c.warning != '\0';
        // An assertion, as front() below needs a list that is not empty.
        ASSERT_EQ(warnings.size(), warned ? 1 : 0) << answerer.texts().toStdString();
        if (warned)
            EXPECT_TRUE(warnings.front().contains(c.warning)) << warnings.front().toStdString();
        EXPECT_EQ(conn.protocol_version, c.kept_version);
    }
}

// The log-in, the renewal and the view list as the connection page runs
// them, against the real server found by the name "localhost".
TEST_F(WizardTest, TheLogInAndTheViewListRunBehindTheBusySheet)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    ConnectionEntry entry = Found(server.port());
    ConnectionInfo& conn = entry.connection_info;
    Wizard wizard(Wizard::MODE_WIZARD, &host);
    wizard.show();

    // The failed log-in comes first and on the same connection, which shows that it leaves no
    // session behind and does not hinder the right password after it.
    conn.password = "wrong";
    EXPECT_EQ(wizard.authSession(conn, entry.tunnel_info, entry.proxy_info), ERR_PASSWORD);
    EXPECT_TRUE(conn.session.empty());
    conn.password = dvtest::kAlicePassword;
    ASSERT_EQ(wizard.authSession(conn, entry.tunnel_info, entry.proxy_info), 0);
    EXPECT_FALSE(conn.session.empty());
    // A copy taken before the renewal, because updateClient replaces the session inside conn.
    const ustring first = conn.session;
    ASSERT_EQ(wizard.updateClient(conn, entry.tunnel_info, entry.proxy_info), 0);
    EXPECT_NE(conn.session, first) << "a new session for the stored one";

    std::list<View> views;
    ASSERT_EQ(wizard.getListView(conn, entry.tunnel_info, entry.proxy_info, views), 0);
    std::vector<std::string> names;
    for (const View& view : views) {
        names.push_back(view.name.str());
        // A share the user may not open is left out of the list altogether, so no view that does
        // arrive carries the denied mark.
        EXPECT_FALSE(view.is_denied) << view.name.str();
    }
    for (const char* name : {"docs", "photos"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    EXPECT_EQ(std::find(names.begin(), names.end(), "bobs"), names.end()) << "bob's share is denied to alice";

    ustring alias;
    VersionInfo version;
    EXPECT_TRUE(wizard.queryPkgInfo(entry, alias, version));
    EXPECT_GT(version.major, 0);
    const std::vector<std::string> requests = server.Requests();
    EXPECT_NE(dvtest::LineOf(requests, "auth"), "");
}

// Sub-folder lists come from the manager's own thread, answered in the
// order asked, each with its path; a failed listing says so with its code.
TEST_F(WizardTest, TheManagerListsSubFoldersInOrderAndReportsAFailureByItsCode)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    ConnectionEntry entry = Found(server.port());
    ConnectionInfo& conn = entry.connection_info;
    conn.password = dvtest::kAlicePassword;
    // Logs in without the wizard, leaving the session in conn. With the password cleared next, the
    // listings have only that session to show.
    ASSERT_EQ(ProBHGetSvrAuth(&conn, entry.proxy_info, entry.tunnel_info, true), 0);
    conn.password.clear();

    // A queued call copies its arguments and finds their types by name at run time. Unregistered,
    // the requests below would not be queued, nor the list in the answer delivered across threads.
    qRegisterMetaType<ConnectionEntry>("ConnectionEntry");
    qRegisterMetaType<ustring>("ustring");
    qRegisterMetaType<uint64_t>("uint64_t");
    qRegisterMetaType<std::list<ustring>>("std::list<ustring>");
    Wizard wizard(Wizard::MODE_WIZARD, &host);
    WizardManager* manager = wizard.wizardManager();
    // Keeps the answer in plain standard types, which the checks below can compare and print
    // directly.
    struct Answer {
        uint64_t session;
        std::string path;
        int rc;
        std::vector<std::string> folders;
    };
    std::vector<Answer> answers;
    // The wizard as context object makes Qt run the lambda on the wizard's thread. Without it the
    // lambda would run on the emitting thread and push into answers while the test reads them.
    QObject::connect(manager, &WizardManager::sigReturnSvrFolderList, &wizard,
                     [&](uint64_t session, ustring path, int rc, std::list<ustring> folders) {
                         EXPECT_EQ(QThread::currentThread(), wizard.thread())
                             << "answered on the windows' thread";
                         Answer answer{session, path.str(), rc, {}};
                         for (const ustring& name : folders)
                             answer.folders.push_back(name.str());
                         answers.push_back(answer);
                     });
    // All three are queued before an answer is awaited, which puts the order to the test. The same
    // number goes in twice, so the session that comes back also tells the view: 99 is the one
    // whose listing fails.
    for (const auto& [view, path] : {std::pair<uint64_t, const char*>{9, "/"}, {9, "/sub"}, {99, "/"}})
        QMetaObject::invokeMethod(manager, "getServerFolderList", Qt::QueuedConnection,
                                  Q_ARG(ConnectionEntry, entry), Q_ARG(uint64_t, view), Q_ARG(uint64_t, view),
                                  Q_ARG(ustring, ustring(path)));
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            // The answers are queued to this thread, so they arrive only while its events are
            // processed; waiting alone would run into the time limit.
            QCoreApplication::processEvents();
            return answers.size() == 3;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(answers[0].path, "/");
    EXPECT_EQ(answers[0].rc, 0);
    EXPECT_EQ(answers[0].folders, (std::vector<std::string>{"sub", "zdir"}));
    EXPECT_EQ(answers[1].path, "/sub");
    // An empty folder and a failed listing both bring an empty list. Only rc tells them apart: 0
    // here, negative for view 99.
    EXPECT_EQ(answers[1].rc, 0);
    EXPECT_TRUE(answers[1].folders.empty());
    EXPECT_EQ(answers[2].session, 99u);
    EXPECT_LT(answers[2].rc, 0) << "a failed listing is not an empty folder";
    EXPECT_TRUE(answers[2].folders.empty());
}

// The desktop's own proxy is asked off the windows' thread: the wizard
// stays live behind its busy sheet while the desktop's script runs.
TEST_F(WizardTest, TheDesktopsProxyIsAskedBehindTheBusySheet)
{
    Desktop("echo 10.1.2.3:3128");
    ProxyInfo automatic;
    automatic.use_proxy = true;
    automatic.use_sys_proxy = true;
    SystemSettings::setProxySetting(automatic);
    Desktop("sleep 1; echo 10.9.8.7:8080");
    Wizard wizard(Wizard::MODE_WIZARD, &host);
    wizard.show();
    // The timer fires only from this thread's event loop, and the test runs none itself. The count
    // therefore rises only if proxySetting keeps events going while it waits.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    const ProxyInfo proxy = wizard.proxySetting();
    EXPECT_EQ(proxy.proxy_ip, "10.9.8.7");
    EXPECT_EQ(proxy.proxy_port, 8080);
    EXPECT_GT(ticks, 0) << "the windows' events went on while the script ran";
}

} // namespace
