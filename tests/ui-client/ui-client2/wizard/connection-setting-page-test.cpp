// The connection page as a person uses it, against the real test server:
// what each refusal says, what goes to the server, and what the wizard
// keeps once the page lets the user on.
#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include "lib/channel/channel.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/command-output.h"
#include "tests/support/recording-wizard-host.h"
#include "tests/testclient/verb-line.h"
#include "tests/ui-client/ui-client2/settings/settings-fixture.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// The tests find the inputs by these visible texts, so a changed wording on the page breaks the
// lookup before any behaviour is checked.
const QString kServer = "Domain name or Hopwire ID";
const QString kUser = "Username";
const QString kPassword = "Password";

// The query stands between double quotes in a shell command, so it must not contain double quotes,
// dollar signs or backticks. Errors are folded into the result and show up in the comparison.
// Columns come back separated by "|" and each row ends in a newline.
std::string Sql(const std::string& db, const std::string& query)
{
    return dvtest::CommandOutput("sqlite3 '" + db + "' \"" + query + "\" 2>&1");
}

class ConnectionPageTest : public settingstest::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        // With this CA the usual test server's certificate verifies without a question; the
        // self-signed one does not.
        Channel::SetVerifyCAPath(dvtest::TestCertificates::Get().ca());
    }

    // The first-run wizard on its connection page.
    std::unique_ptr<Wizard> OnConnectionPage(Wizard::wizard_mode mode = Wizard::MODE_WIZARD)
    {
        auto wizard = std::make_unique<Wizard>(mode, &host);
        wizard->show();
        // The welcome page puts its start button up once the loop runs.
        QTest::qWait(50);
        // The simple mode, used for relinks, opens on the connection page itself, so there is no
        // welcome page to leave.
        if (mode == Wizard::MODE_WIZARD)
            wizard->next();
        // An ASSERT can't be used here, as it returns without a value and this function returns
        // the wizard.
        EXPECT_EQ(wizard->currentId(), Wizard::Page_Setup);
        // The page sets its buttons once the loop runs.
        QTest::qWait(50);
        return wizard;
    }

    // Fills the form and asks the page to go on, answering its sheets.
    bool Submit(Wizard& wizard, const QString& server, const QString& user, const QString& password,
                const QStringList& answers = {})
    {
        Type(wizard, kServer, server);
        // A relink disables the user field and fills it from the old connection, so it is typed
        // into only where a person could do so.
        if (Field(wizard, kUser)->isEnabled())
            Type(wizard, kUser, user);
        Type(wizard, kPassword, password);
        // The answerer has to exist before the page is validated, since that call opens the sheets
        // and returns only once they are answered. An answer is the text of the button to press,
        // in the order of the sheets.
        const settingstest::SheetAnswerer answerer(wizard, answers);
        const bool passed = wizard.validateCurrentPage();
        said = answerer.texts();
        return passed;
    }

    // The address uses the name "localhost" and not an IP address; the IPv6 test, which connects
    // by address, takes another certificate for that.
    static QString Local(int port) { return "localhost:" + QString::number(port); }

    dvtest::RecordingWizardHost host;
    // The sheet texts of the last Submit, replaced by the next one. Tests count its newlines to
    // learn how many sheets there were.
    QString said;
};

TEST_F(ConnectionPageTest, TheFormIsFoundByItsTextsWithTheSslChoiceOnAndThePasswordMasked)
{
    const auto wizard = OnConnectionPage();
    for (const char* text :
         {"Establish connection with your Quillmar NAS", "Specify the connection information here"})
        EXPECT_NE(ByText<QLabel>(*wizard, text), nullptr);
    EXPECT_TRUE(Field(*wizard, kServer)->isVisible());
    EXPECT_TRUE(Field(*wizard, kUser)->isVisible());
    EXPECT_EQ(Field(*wizard, kPassword)->echoMode(), QLineEdit::Password);
    QAbstractButton* ssl = Visible(*wizard, "Enable SSL data transmission encryption");
    ASSERT_NE(ssl, nullptr);
    EXPECT_TRUE(ssl->isChecked());
    EXPECT_NE(Visible(*wizard, "Next"), nullptr);
    // Neither button belongs on the fresh page: "Settings" comes up only after a path test has
    // failed.
    EXPECT_EQ(Visible(*wizard, "Back"), nullptr);
    EXPECT_EQ(Visible(*wizard, "Settings"), nullptr);
}

// Next pressed before the welcome page put its start button up leaves the
// connection page its own buttons.
TEST_F(ConnectionPageTest, LeavingTheWelcomePageAtOnceKeepsTheConnectionPagesNext)
{
    Wizard wizard(Wizard::MODE_WIZARD, &host);
    wizard.show();
    // Unlike OnConnectionPage, no event loop runs between show and next, so what the welcome page
    // has put off is still pending when the page changes. The wait below lets it run, and then
    // "Start Now" must not have appeared.
    wizard.next();
    QTest::qWait(50);
    EXPECT_EQ(wizard.currentId(), Wizard::Page_Setup);
    EXPECT_NE(Visible(wizard, "Next"), nullptr);
    EXPECT_EQ(Visible(wizard, "Start Now"), nullptr);
}

// Each refusal: its one message, what reached the server, and the page
// left as it was with "Settings" shown after a failed path test only.
TEST_F(ConnectionPageTest, EachRefusalSaysWhyAndKeepsTheUserOnThePage)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // A log-in elsewhere in these tests records protocol 70. A server at 69 must be called the
    // outdated side, and at 80 the client must be.
    const dvtest::UiServer old_package(dvtest::TestCertificates::Get().serverCert(),
                                       dvtest::TestCertificates::Get().serverKey(),
                                       {"--protocol-version", "69"});
    const dvtest::UiServer new_package(dvtest::TestCertificates::Get().serverCert(),
                                       dvtest::TestCertificates::Get().serverKey(),
                                       {"--protocol-version", "80"});
    const struct {
        const char* name;
        QString server;
        const char* user;
        const char* password;
        const char* message;
        bool settings_shown;
    } cases[] = {
        {"an empty user", Local(server.port()), "", "x",
         "The connection information is incorrect. Please check your IP address, username and password.",
         false},
        {"an empty server", "", dvtest::kAlice, "x", "The connection information is incorrect.", false},
        {"a wrong password", Local(server.port()), dvtest::kAlice, "wrong",
         "Invalid username/password or insufficient user privilege.", false},
        {"a closed port", "127.0.0.1:9", dvtest::kAlice, "x",
         "Connection failed. Please check your network settings and try again.", true},
        {"protocol 69", Local(old_package.port()), dvtest::kAlice, "x",
         "Your Driftvale package version is not up-to-date. Please update your Driftvale package.", false},
        {"protocol 80", Local(new_package.port()), dvtest::kAlice, "x",
         "Your Driftvale Client version is not up-to-date. Please update your Driftvale Client.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counts the requests before the attempt, because the same server serves several cases and
        // its list keeps growing.
        const size_t before = server.Requests().size();
        // Each case gets a new wizard, so the "Settings" button brought up by the closed port
        // can't carry over into the cases after it.
        const auto wizard = OnConnectionPage();
        EXPECT_FALSE(Submit(*wizard, c.server, c.user, c.password));
        EXPECT_TRUE(said.contains(c.message)) << said.toStdString();
        EXPECT_EQ(wizard->currentId(), Wizard::Page_Setup);
        // The address must still be in the field after a refusal, so that the user can correct it
        // instead of typing it again.
        EXPECT_EQ(Field(*wizard, kServer)->text(), c.server);
        EXPECT_EQ(Visible(*wizard, "Settings") != nullptr, c.settings_shown);
        if (*c.user == '\0')
            EXPECT_EQ(server.Requests().size(), before) << "no request for an empty user";
    }
    // None of the refusals, including those that reached a server, may leave a connection row
    // behind.
    EXPECT_EQ(Sql(root / "sys.sqlite", "select count(*) from connection_table"), "0\n");
}

TEST_F(ConnectionPageTest, SettingsAfterAFailedPathTestAsksForTheProxyForm)
{
    const auto wizard = OnConnectionPage();
    // The spy has to be in place before the click, or the signal would be missed.
    QSignalSpy asked(wizard.get(), &Wizard::sigShowGeneralPreference_StartToClientManager);
    // The closed port makes the path test fail, which is what brings up the "Settings" button that
    // is clicked next.
    EXPECT_FALSE(Submit(*wizard, "127.0.0.1:9", dvtest::kAlice, "x"));
    Click(*wizard, "Settings");
    // Stops the test here on a wrong count, since front() below needs a recorded signal.
    ASSERT_EQ(asked.count(), 1);
    EXPECT_FALSE(asked.front().front().toBool()) << "the form of the set-up, not of the running client";
}

TEST_F(ConnectionPageTest, ALogInGoesOnWithTheSessionAndTheViewsAndStoresNothing)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const auto wizard = OnConnectionPage();
    ASSERT_TRUE(Submit(*wizard, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword))
        << said.toStdString();

    // Both the names and their order are compared: path test and server query come before the
    // credentials go out, and the user query follows the log-in.
    EXPECT_EQ(dvtest::RequestNames(server.Requests()),
              (std::vector<std::string>{"test_connection", "query_server_info", "auth", "query_user_info"}));
    const ConnectionInfo conn = wizard->getConnection().connection_info;
    EXPECT_FALSE(conn.session.empty());
    EXPECT_TRUE(conn.password.empty()) << "only the session stands for the account";
    EXPECT_EQ(conn.linked, 1);
    EXPECT_EQ(conn.protocol_version, 70);
    EXPECT_FALSE(conn.bh_id.empty());
    std::vector<std::string> views;
    for (const View& view : wizard->m_v_list)
        views.push_back(view.name.str());
    // Sorted, so that the test doesn't depend on the order in which the views arrive.
    std::sort(views.begin(), views.end());
    EXPECT_EQ(views, (std::vector<std::string>{"docs", "photos"}))
        << "odd's privilege text is not one the server grants";
    // Passing the page writes nothing to the database; in the first-run mode the rows are stored
    // later, by finalized.
    EXPECT_EQ(Sql(root / "sys.sqlite", "select count(*) from connection_table"), "0\n");
}

// A self-signed certificate: the question carries its SHA-256
// fingerprint; "Cancel" ends the log-in, "Proceed anyway" pins exactly it.
TEST_F(ConnectionPageTest, AnUntrustedCertificateIsPutToTheUserWithItsFingerprint)
{
    const std::string cert = dvtest::TestCertificates::Get().selfCert();
    const dvtest::UiServer server(cert, dvtest::TestCertificates::Get().selfKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    std::string fingerprint =
        dvtest::CommandOutput("openssl x509 -in '" + cert + "' -noout -fingerprint -sha256");
    // openssl prints a label, an equals sign and the fingerprint, of which the part after the sign
    // is kept and the closing newline dropped.
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    fingerprint.erase(fingerprint.find_last_not_of("\n") + 1);
    // SHA-256 gives 32 bytes, printed as 64 hex digits with 31 colons between them: 95 characters.
    // This also stops the test if openssl printed an error.
    ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;

    {
        const auto wizard = OnConnectionPage();
        // Two sheets are answered: "Cancel" to the question about the certificate, then "OK" to
        // the notice that the log-in ended.
        EXPECT_FALSE(
            Submit(*wizard, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword, {"Cancel", "OK"}));
        EXPECT_TRUE(said.contains("The SSL certificate of the Boxhaven is not trusted."))
            << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromStdString("SHA-256: " + fingerprint))) << said.toStdString();
        EXPECT_TRUE(said.contains("Untrusted SSL certificate")) << said.toStdString();
        // LineOf gives an empty string when no request of that name was made, so the user's
        // password was not sent.
        EXPECT_EQ(dvtest::LineOf(server.Requests(), "auth"), "") << "no credentials to an unaccepted server";
    }
    const auto wizard = OnConnectionPage();
    ASSERT_TRUE(Submit(*wizard, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword,
                       {"Proceed anyway", "OK"}))
        << said.toStdString();
    const ConnectionInfo conn = wizard->getConnection().connection_info;
    EXPECT_TRUE(conn.ssl_allow_untrust);
    // The pin is the signature of the very certificate shown.
    const std::string signature =
        dvtest::CommandOutput("openssl x509 -in '" + cert +
                              "' -noout -text | sed -n '/Signature Value/,$p' | tail -n +2 | tr -d ' \\n'");
    // Guards the comparison below: were the heading not found, the expected signature would be
    // empty, and an empty pin would then match it.
    ASSERT_GT(signature.size(), 100u) << signature;
    EXPECT_EQ(conn.ssl_signature.str(), signature);
    EXPECT_FALSE(conn.session.empty());
}

// A relink whose pinned certificate is no longer the server's: the
// question says it changed; refused, the log-in ends so; accepted, the
// certificate that verifies is the one kept.
TEST_F(ConnectionPageTest, AChangedCertificateIsPutToTheUserAndRefusingItEndsTheLogIn)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // Kept outside the block because the first wizard is gone by the time the relinks start from
    // this connection.
    ConnectionInfo old;
    {
        const auto first = OnConnectionPage();
        ASSERT_TRUE(Submit(*first, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword))
            << said.toStdString();
        old = first->getConnection().connection_info;
    }
    const ustring verified = old.ssl_signature;
    // Puts a value in place of the real signature that can't match it, as if another certificate
    // had been pinned at the first link. The real one is kept in verified for the last check.
    old.ssl_signature = "00:11:22";
    ASSERT_EQ(SystemDB::setConnectionEntry(old, ProxyInfo(), TunnelInfo()), 0);
    const QString changed = "The SSL certificate has been changed.";
    // Refusal comes first, while the stored row still has the altered pin; an accepted relink
    // rewrites the row. The old connection handed to both rounds stays the same.
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "accepted" : "refused");
        const auto relink = OnConnectionPage(Wizard::MODE_SIMPLE);
        // The old connection is set before restart, which enters the start page afresh, so that
        // the page is set up with it.
        relink->setOldConnection(old);
        relink->restart();
        const bool linked = Submit(*relink, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword,
                                   {accept ? "Proceed anyway" : "Cancel", "OK"});
        EXPECT_EQ(linked, accept) << said.toStdString();
        EXPECT_TRUE(said.contains(changed)) << said.toStdString();
        EXPECT_TRUE(said.contains("SHA-256: ")) << said.toStdString();
        // The question itself contains "SSL certificate has been changed." after the word "The".
        // The angle brackets demand this sentence alone between two tags, so the match has to come
        // from the closing notice.
        if (!accept)
            EXPECT_TRUE(said.contains(">SSL certificate has been changed.<")) << said.toStdString();
        else
            EXPECT_EQ(relink->getConnection().connection_info.ssl_signature, verified);
    }
}

// A relink of a linked server renews its session and rewrites its row; it
// adds none, and a relink that reaches another server is refused.
TEST_F(ConnectionPageTest, ARelinkRewritesTheStoredRowWithANewSessionAndAddsNone)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    ConnectionEntry stored;
    {
        const auto first = OnConnectionPage();
        ASSERT_TRUE(Submit(*first, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword))
            << said.toStdString();
        stored = first->getConnection();
    }
    // A reference into stored, so that the connection saved here, the expected row and the later
    // relinks use the same object.
    ConnectionInfo& old = stored.connection_info;
    ASSERT_EQ(SystemDB::setConnectionEntry(old, stored.proxy_info, stored.tunnel_info), 0);
    const std::string row = "select id, session from connection_table";
    // The row's id has to equal the conn_id now in old, as the checks below find the rewritten row
    // by it.
    EXPECT_EQ(Sql(root / "sys.sqlite", row), std::to_string(old.conn_id) + "|" + old.session.str() + "\n");

    const auto relink = OnConnectionPage(Wizard::MODE_SIMPLE);
    relink->setOldConnection(old);
    relink->restart();
    QTest::qWait(50);
    // A relink stays with its account: the name is shown but can't be edited, and Submit therefore
    // types just the server and the password.
    EXPECT_FALSE(Field(*relink, kUser)->isEnabled());
    EXPECT_EQ(Field(*relink, kUser)->text().toStdString(), dvtest::kAlice);
    // There is no page after this one in a relink, so the button says "Done" and passing the page
    // also commits.
    EXPECT_NE(Visible(*relink, "Done"), nullptr);
    int relinked = 0;
    // The counter is connected to this one wizard, so relinks through the later wizards do not add
    // to it.
    QObject::connect(relink.get(), &Wizard::sigRelinkBH, [&] { ++relinked; });
    ASSERT_TRUE(Submit(*relink, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword))
        << said.toStdString();

    const ConnectionInfo renewed = relink->getConnection().connection_info;
    // The relink must bring a new session under the old id; the query for the row then proves that
    // it was rewritten and not joined by a second one.
    EXPECT_NE(renewed.session, old.session);
    EXPECT_EQ(renewed.conn_id, old.conn_id);
    EXPECT_EQ(Sql(root / "sys.sqlite", row),
              std::to_string(old.conn_id) + "|" + renewed.session.str() + "\n");
    EXPECT_EQ(relinked, 1);

    // A server that no longer knows the session (it forgot its sessions)
    // refuses to renew it: the relink logs in afresh with the password.
    const dvtest::UiServer forgetful(dvtest::TestCertificates::Get().serverCert(),
                                     dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(forgetful.port(), 0) << forgetful.Stderr();
    const auto afresh = OnConnectionPage(Wizard::MODE_SIMPLE);
    // Starts from the renewed session, which the other server never gave out, so renewing it there
    // fails and the password typed into the page is needed.
    afresh->setOldConnection(relink->getConnection().connection_info);
    afresh->restart();
    ASSERT_TRUE(Submit(*afresh, Local(forgetful.port()), dvtest::kAlice, dvtest::kAlicePassword))
        << said.toStdString();
    const ConnectionInfo fresh = afresh->getConnection().connection_info;
    EXPECT_NE(fresh.session, renewed.session);
    EXPECT_FALSE(fresh.session.empty());
    // Still one row with the same id, now holding its third session.
    EXPECT_EQ(Sql(root / "sys.sqlite", row), std::to_string(old.conn_id) + "|" + fresh.session.str() + "\n");

    // A commit that fails says so in a box of its own and stores nothing.
    const auto refused = OnConnectionPage(Wizard::MODE_SIMPLE);
    refused->setOldConnection(relink->getConnection().connection_info);
    refused->restart();
    // The replacement step ignores the function it is given, so the actual commit is not run, and
    // -1 reports a failure to the page.
    refused->setCommitStep([](const std::function<int()>&) { return -1; });
    QString box;
    QTimer closer;
    // This message is a modal QMessageBox with its own loop, which holds up Submit until it is
    // closed. The timer fires inside that loop, notes title and text, and accepts the box; the
    // sheet answers don't cover it.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box = shown->windowTitle() + ": " + shown->text();
            shown->accept();
        }
    });
    closer.start(20);
    EXPECT_FALSE(Submit(*refused, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword));
    closer.stop();
    EXPECT_EQ(box, "Driftvale Backup: Database error occurs, please try again.");
    EXPECT_EQ(refused->currentId(), Wizard::Page_Setup);
    EXPECT_EQ(Sql(root / "sys.sqlite", row), std::to_string(old.conn_id) + "|" + fresh.session.str() + "\n")
        << "the row as the last relink left it";
    EXPECT_EQ(relinked, 1);

    // The same address now answers as another server.
    const dvtest::UiServer other(dvtest::TestCertificates::Get().serverCert(),
                                 dvtest::TestCertificates::Get().serverKey(),
                                 {"--database-id", "0099aabbccdd"});
    // The old connection still names the first server's identity, while the server at this address
    // runs with another database id, so the relink is refused although user and password are
    // right.
    const auto elsewhere = OnConnectionPage(Wizard::MODE_SIMPLE);
    elsewhere->setOldConnection(old);
    elsewhere->restart();
    EXPECT_FALSE(Submit(*elsewhere, Local(other.port()), dvtest::kAlice, dvtest::kAlicePassword));
    EXPECT_TRUE(said.contains("The connection information is incorrect.")) << said.toStdString();
    // The refused relink neither removes the stored row nor adds one for the other server.
    EXPECT_EQ(Sql(root / "sys.sqlite", "select count(*) from connection_table"), "1\n");
}

TEST_F(ConnectionPageTest, AServerWithAHopwireAliasIsOfferedByIt)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey(), {"--alias", "my-nas"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const QString question = "Do you wish to switch to Hopwire?";
    {
        const auto wizard = OnConnectionPage();
        ASSERT_TRUE(
            Submit(*wizard, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword, {"Not now"}))
            << said.toStdString();
        EXPECT_EQ(said.count(question), 1) << said.toStdString();
        // Declining keeps the address as typed instead of replacing it with the alias.
        EXPECT_EQ(wizard->getConnection().connection_info.server_name.str(),
                  Local(server.port()).toStdString());
    }
    // "Yes" looks the alias up; without a lookup service here that fails
    // and says so.
    const auto wizard = OnConnectionPage();
    EXPECT_FALSE(
        Submit(*wizard, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword, {"Yes", "OK"}));
    EXPECT_EQ(said.count(question), 1) << said.toStdString();
    // Each sheet adds one newline to said, so two mean the question and a single failure message.
    EXPECT_EQ(said.count("\n"), 2) << "one message after the question: " << said.toStdString();
}

// Addresses no server has, and servers that answer badly: each gets its
// one message, nothing is stored, and the same page then links.
TEST_F(ConnectionPageTest, BadAddressesAndBadServersGetAMessageAndLeaveThePageUsable)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // The malformed addresses carry the real server's port, so that the fault lies in the host
    // part and not in a port where nothing listens.
    const QString port = QString::number(server.port());
    const struct {
        const char* name;
        QString address;
        const char* script; // the server's faults while the case runs
    } cases[] = {
        {"5,000 characters", QString(5000, 'a'), ""},
        {"spaces", "local host:" + port, ""},
        {"a scheme", "https://localhost:" + port, ""},
        {"IPv6 without brackets", "::1", ""},
        {"IPv6 with brackets and a port", "[::1]:" + port, ""},
        {"a port out of range", "localhost:99999", ""},
        {"a Hopwire ID of 129 characters", QString(129, 'h'), ""},
        {"garbage for the path test", Local(server.port()), "command=test_connection test_code=7\n"},
        {"a path test cut at once", Local(server.port()), "command=test_connection cut_after=0\n"},
        {"a package query cut at once", Local(server.port()), "command=query_server_info cut_after=0\n"},
        {"a path test never answered", Local(server.port()), "command=test_connection delay_ms=30000\n"},
    };
    // One wizard goes through the whole table on purpose: anything a failed attempt left behind
    // would disturb the next case or the log-in at the end.
    const auto wizard = OnConnectionPage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before each attempt, the script replaces that of the case before; an empty one
        // leaves the server without faults.
        server.Script(c.script);
        EXPECT_FALSE(Submit(*wizard, c.address, dvtest::kAlice, dvtest::kAlicePassword, {"OK"}));
        // One newline means one sheet: a failure must be neither silent nor reported twice.
        EXPECT_EQ(said.count("\n"), 1) << said.toStdString();
        EXPECT_FALSE(said.trimmed().isEmpty());
        EXPECT_EQ(wizard->currentId(), Wizard::Page_Setup);
    }
    // The last case leaves a delay of 30 seconds on the path test, which has to be cleared before
    // the log-in below.
    server.Script("");
    EXPECT_EQ(Sql(root / "sys.sqlite", "select count(*) from connection_table"), "0\n");
    EXPECT_TRUE(Submit(*wizard, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword))
        << said.toStdString();
}

// An IPv6 address is written in brackets when a port follows; the server
// there links as any other.
TEST_F(ConnectionPageTest, AnIpv6AddressInBracketsWithItsPortLinks)
{
    // The server listens on the IPv6 loopback address and shows a certificate of its own for it.
    // Submit gets no sheet answers below, so the log-in must pass without a question about that
    // certificate.
    const dvtest::UiServer server(dvtest::TestCertificates::Get().addressCert(),
                                  dvtest::TestCertificates::Get().addressKey(), {"--bind", "::1"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const auto wizard = OnConnectionPage();
    ASSERT_TRUE(
        Submit(*wizard, "[::1]:" + QString::number(server.port()), dvtest::kAlice, dvtest::kAlicePassword))
        << said.toStdString();
    EXPECT_FALSE(wizard->getConnection().connection_info.session.empty());
}

// What the page and the commit store is what the tooling's link stores for
// the same server, user and share: the rows the daemon is started from.
TEST_F(ConnectionPageTest, TheStoredRowsAreThoseOfTheToolingsLink)
{
    const dvtest::UiServer server(dvtest::TestCertificates::Get().serverCert(),
                                  dvtest::TestCertificates::Get().serverKey());
    ASSERT_NE(server.port(), 0) << server.Stderr();
    const auto wizard = OnConnectionPage();
    // Has to match the "--computer" argument given to the tooling, as computer_name is among the
    // compared columns.
    Field(*wizard, "Computer name")->setText("desk");
    ASSERT_TRUE(Submit(*wizard, Local(server.port()), dvtest::kAlice, dvtest::kAlicePassword))
        << said.toStdString();
    Wizard::ShareInfo share;
    // Share name and view id have to agree with what the tooling finds for "docs" on the server;
    // the rows are compared with 9 as the view.
    share.sess_info.share_name = "docs";
    share.sess_info.view_id = 9;
    share.sess_info.sync_folder = root / "mine";
    share.black_list.Clear();
    wizard->insertEnableSession(share);
    // The directory is made after the log-in and before finalized, which stores the rows. The
    // check fails if it was there already.
    ASSERT_EQ(::mkdir((root / "data").c_str(), 0700), 0);
    ASSERT_EQ(wizard->finalized(), 0);

    // The tooling links under a root of its own, so the two databases are filled independently and
    // then compared.
    const dvtest::TempDir reference;
    dvtest::WriteFile(reference / "password", std::string(dvtest::kAlicePassword) + "\n");
    Json::Value line;
    ASSERT_EQ(
        dvtest::RunVerbLine({"link", "--root", reference.path(), "--server-name",
                             Local(server.port()).toStdString(), "--user", dvtest::kAlice, "--password-file",
                             reference / "password", "--share", "docs", "--sync-folder", root / "theirs",
                             "--ca", dvtest::TestCertificates::Get().ca(), "--computer", "desk"},
                            reference.path(), line),
        0)
        << line;
    // Each log-in gets its own session, so the session is compared by whether it is there and not
    // by its value.
    const std::string columns = "select conn_mode, server_name, server_ip, server_port, username, bh_id, "
                                "protocol_version, computer_name, use_ssl, ssl_allow_untrust, linked, "
                                "package_version, major, minor, length(session) > 0 from connection_table";
    EXPECT_EQ(Sql(root / "sys.sqlite", columns), Sql(reference / "data/db/sys.sqlite", columns));
    const std::string tasks = "select share_name, view_id, conn_id, is_daemon_enable from session_table";
    EXPECT_EQ(Sql(root / "sys.sqlite", tasks), Sql(reference / "data/db/sys.sqlite", tasks));
    // Sql also returns error texts, and two equal errors would pass the comparison above. The
    // literal row rules that out: share "docs", view 9, connection 1, enabled.
    EXPECT_EQ(Sql(root / "sys.sqlite", tasks), "docs|9|1|1\n");
    // Does the same for the connection row: there is exactly one, it is linked, and it has a
    // session.
    EXPECT_EQ(Sql(root / "sys.sqlite", "select linked, length(session) > 0 from connection_table"), "1|1\n");
}

} // namespace
