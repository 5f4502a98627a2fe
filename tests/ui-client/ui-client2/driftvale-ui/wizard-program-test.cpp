// A person's first run of driftvale-ui up to the link: the welcome page,
// the connection page typed into and pressed through the accessibility
// bus, against the real test server, with what each refusal says and what
// reaches the server.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/command-output.h"
#include "tests/support/install-root.h"
#include "tests/support/on-screen.h"
#include "tests/support/wait-for.h"

namespace {

const char kTitle[] = "Driftvale Backup";
const char kHopwire[] = "Do you wish to switch to Hopwire? Even when on the go, your data to be protected as "
                        "long as you're online.";

// Each test gets its own install root and its own run of the program, brought by SetUp as far as
// the connection page. A test body starts there and talks to the window through Do, Shows, Submit
// and Answered, which leave the driver's words in said for the failure message.
class WizardProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest still calls TearDown after a skip or a fatal failure here, but not the test
        // body. On a skip ui is still null, which is why TearDown tests it first.
        if (!screen.ok())
            GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
        // Must be set before the install root is made, because the root takes the options in its
        // constructor.
        options.without_connect = true;
        root = std::make_unique<dvtest::InstallRoot>(options);
        ui = std::make_unique<dvtest::UiProcess>(*root, std::vector<std::string>{}, screen.env());
        ASSERT_TRUE(Shows({"Backup and Sync", "Start Now"})) << said << root->UiLog() << ui->Stderr();
        ASSERT_TRUE(Do("press", {"Start Now"}));
        ASSERT_TRUE(Shows({"Establish connection with your Quillmar NAS"}));
    }
    void TearDown() override
    {
        if (!ui)
            return;
        // The program has to turn SIGTERM into an orderly exit with status 0, so each test that
        // got it started checks the shutdown too.
        ui->Signal(SIGTERM);
        EXPECT_EQ(ui->Wait(30000), 0) << root->UiLog();
    }

    bool Do(const std::string& verb, const std::vector<std::string>& args)
    {
        return screen.bus.Driver(verb, kTitle, args, &said);
    }
    bool Shows(const std::vector<std::string>& texts) { return Do("texts", texts); }
    // Types the form and presses Next.
    bool Submit(const std::string& server, const std::string& user, const std::string& password)
    {
        // The chain stops at the first step that fails, so Next is not pressed on a half-filled
        // form.
        return Do("type", {"Domain name or Hopwire ID", server}) && Do("type", {"Username", user}) &&
               Do("type", {"Password", password}) && Do("press", {"Next"});
    }
    // The message shows, and OK puts it away.
    bool Answered(const std::string& message, const std::string& button = "OK")
    {
        // The button is looked for together with the message, so a press can't land before the
        // sheet that carries it is up.
        return Shows({message, button}) && Do("press", {button});
    }
    std::string Rows(const std::string& table) const
    {
        // The count comes back as sqlite3 prints it, line end included, so an empty table reads
        // "0\n". With 2>&1 an error of the tool lands in the same string and fails the comparison
        // visibly. The table name goes into the SQL as it stands and must be a plain identifier.
        return dvtest::CommandOutput("sqlite3 '" + (*root / "data/db/sys.sqlite") +
                                     "' 'select count(*) from " + table + "' 2>&1");
    }

    // Members are destroyed in reverse order: the process goes before the install root it runs in,
    // and both go before the screen it is shown on.
    const dvtest::OnScreen screen{};
    dvtest::InstallRoot::Options options;
    std::unique_ptr<dvtest::InstallRoot> root;
    std::unique_ptr<dvtest::UiProcess> ui;
    std::string said;
};

TEST_F(WizardProgramTest, TheConnectionPageSaysWhyItRefusesAndLinksOnceTheUserTrustsTheServer)
{
    const dvtest::TestCertificates& certs = dvtest::TestCertificates::Get();
    const dvtest::UiServer server(certs.serverCert(), certs.serverKey(), {"--alias", "my-nas"});
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // Versions 69 and 80 lie on either side of what the client accepts: the loop below expects the
    // first to be blamed on the package and the second on the client.
    const dvtest::UiServer old_package(certs.serverCert(), certs.serverKey(), {"--protocol-version", "69"});
    const dvtest::UiServer new_package(certs.serverCert(), certs.serverKey(), {"--protocol-version", "80"});
    const std::string address = "localhost:" + std::to_string(server.port());

    ASSERT_TRUE(Shows({"Specify the connection information here", "Domain name or Hopwire ID", "Username",
                       "Password", "Enable SSL data transmission encryption", "Next"}))
        << said;
    EXPECT_TRUE(Do("checked", {"Enable SSL data transmission encryption"})) << said;
    EXPECT_TRUE(Do("lacks", {"Back"})) << said;

    // The password is filled in, so the empty user alone causes the refusal.
    ASSERT_TRUE(Submit(address, "", "x")) << said;
    ASSERT_TRUE(
        Answered("The connection information is incorrect. Please check your IP address, username and "
                 "password. If you are connecting to a different server or have reinstalled Driftvale, "
                 "please unlink and create a new task."))
        << said;
    EXPECT_TRUE(server.Requests().empty()) << "no request for an empty user";

    for (const auto& [package, text] :
         {std::pair<const dvtest::UiServer*, const char*>{
              &old_package,
              "Your Driftvale package version is not up-to-date. Please update your Driftvale package."},
          {&new_package,
           "Your Driftvale Client version is not up-to-date. Please update your Driftvale Client."}}) {
        // A user is given here, so the empty-user refusal can't come first. The version message is
        // expected at once, ahead of the Hopwire and certificate questions that a matching server
        // brings.
        ASSERT_TRUE(Submit("localhost:" + std::to_string(package->port()), dvtest::kAlice, "x")) << said;
        ASSERT_TRUE(Answered(text)) << said;
    }

    // The test server's authority is not among the program's: its
    // certificate is put to the user, and refusing it sends nothing.
    const std::string untrusted =
        "The SSL certificate of the Boxhaven is not trusted. This may mean that it is a "
        "self-signed certificate, or someone may be trying to intercept your connection.";
    ASSERT_TRUE(Submit(address, dvtest::kAlice, "wrong")) << said;
    ASSERT_TRUE(Shows({kHopwire, "Yes", "Not now"})) << said;
    ASSERT_TRUE(Do("press", {"Not now"})) << said;
    ASSERT_TRUE(Shows({untrusted, "Proceed anyway", "Cancel"})) << said;
    ASSERT_TRUE(Do("press", {"Cancel"})) << said;
    ASSERT_TRUE(Answered("Untrusted SSL certificate")) << said;
    // LineOf gives an empty string when no request matches, so this holds as long as no auth
    // request has arrived.
    EXPECT_EQ(dvtest::LineOf(server.Requests(), "auth"), "") << "no credentials to an untrusted server";

    // Nothing is typed again: the form must have kept the address, the user and the wrong
    // password. Both questions come back, since the refusal settled neither, and this time the
    // wrong password gets as far as a login error.
    ASSERT_TRUE(Do("press", {"Next"})) << said;
    ASSERT_TRUE(Answered(kHopwire, "Not now")) << said;
    ASSERT_TRUE(Answered(untrusted, "Proceed anyway")) << said;
    ASSERT_TRUE(Answered("Invalid username/password or insufficient user privilege.")) << said;

    // Marks where the earlier attempts end, so that the exact list below covers the last one
    // alone. With 5 requests logged so far, the first 5 are cut off.
    const size_t before = server.Requests().size();
    ASSERT_TRUE(Do("type", {"Password", dvtest::kAlicePassword})) << said;
    ASSERT_TRUE(Do("press", {"Next"})) << said;
    // A failed login doesn't make the program remember the answers given on the way, so both
    // questions are expected once more.
    ASSERT_TRUE(Answered(kHopwire, "Not now")) << said;
    ASSERT_TRUE(Answered(untrusted, "Proceed anyway")) << said;
    // Waits for the last of the four names expected below, so the three before it are in the log
    // when it is read.
    ASSERT_TRUE(dvtest::WaitFor([&] { return dvtest::LineOf(server.Requests(), "query_user_info") != ""; },
                                std::chrono::seconds(20)))
        << root->UiLog();
    std::vector<std::string> requests = server.Requests();
    requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
    EXPECT_EQ(dvtest::RequestNames(requests),
              (std::vector<std::string>{"test_connection", "query_server_info", "auth", "query_user_info"}));
    // Nothing is stored before the set-up is finished.
    EXPECT_EQ(Rows("connection_table"), "0\n");
    EXPECT_EQ(root->UiLog().find(dvtest::kAlicePassword), std::string::npos)
        << "the password is never logged";
}

TEST_F(WizardProgramTest, AClosedPortSaysSoAndSettingsOpensTheProxyForm)
{
    // Needs nothing to listen on port 9 of this machine. The failure comes before any Hopwire
    // question, and once it is put away the page must still take the press on Settings.
    ASSERT_TRUE(Submit("127.0.0.1:9", dvtest::kAlice, "x")) << said;
    ASSERT_TRUE(Answered("Connection failed. Please check your network settings and try again.")) << said;
    ASSERT_TRUE(Do("press", {"Settings"})) << said;
    ASSERT_TRUE(Shows({"No proxy", "Auto-detect", "Manual", "Apply"})) << said << root->UiLog();
}

} // namespace
