// The Proxy page in the wizard's window and in the control centre, driven by
// clicks and keys, over a real "sys.sqlite".
#include "ui-client/ui-client2/settings/proxy-setting-page.h"

#include <sys/stat.h>

#include <fstream>

#include <QCheckBox>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalSpy>

#include "tests/support/log-capture.h"
#include "tests/ui-client/ui-client2/settings/settings-fixture.h"
#include "ui-client/ui-client2/model/system-info-manager.h"
#include "ui-client/ui-client2/settings/general-setting.h"

namespace {

using settingstest::SheetAnswerer;

// Fills in the Proxy page by clicks and typing, then checks what is stored, what is announced by
// signal and what the page shows when opened again. Manual and Authenticate only edit the form;
// nothing is stored before Apply, and a test that expects a notice sets up its SheetAnswerer ahead
// of that click. With Auto-detect the address comes from a script that Desktop plants, and it is
// stored some time after Apply, so those tests wait for the connection signal before they read it.
class ProxySettingPageTest : public settingstest::SettingsFixture {
protected:
    // The wizard's window, shown.
    std::unique_ptr<GeneralSetting> Wizard()
    {
        // The two flags are the reverse of the control centre's, which is built with true, false.
        auto window = std::make_unique<GeneralSetting>(false, true);
        window->show();
        return window;
    }
    // The control centre's settings on the Proxy tab, Auto-detect applied.
    static std::unique_ptr<GeneralSetting> AutoDetectApplied()
    {
        auto centre = std::make_unique<GeneralSetting>(true, false);
        centre->show();
        // Page 1 is the Proxy tab, as the control centre opens on General at 0.
        centre->setCurrentPage(1);
        Click(*centre, "Auto-detect");
        Click(*centre, "Apply");
        // Returned as soon as Apply is clicked, when the script may still be running. Callers must
        // wait before they read the stored address.
        return centre;
    }
    void Manual(QWidget& window, const QString& address, const QString& port)
    {
        // The address field is disabled in the other modes, so the mode has to be chosen before
        // anything is typed.
        Click(window, "Manual");
        Type(window, "Server IP", address);
        Type(window, "Port", port);
    }
    void Authenticate(QWidget& window, const QString& user, const QString& password)
    {
        // A click toggles the box, so it is clicked only when off; otherwise a second call would
        // switch authentication off and disable the fields typed into next.
        if (!ByText<QCheckBox>(window, "Enable proxy authentication")->isChecked())
            Click(window, "Enable proxy authentication");
        Type(window, "User name", user);
        Type(window, "Password", password);
    }
};

TEST_F(ProxySettingPageTest, TheWizardsWindowOffersTheProxyTabAlone)
{
    const auto window = Wizard();
    EXPECT_EQ(window->size(), QSize(Scaled(620), Scaled(420)));
    EXPECT_EQ(window->windowTitle(), "Driftvale Backup");
    const auto* strip = window->findChild<QListWidget*>();
    ASSERT_NE(strip, nullptr);
    // The General tab is hidden and not removed, so Proxy keeps row 1 in both windows.
    EXPECT_TRUE(strip->item(0)->isHidden()) << "General";
    EXPECT_FALSE(strip->item(1)->isHidden()) << "Proxy";
    EXPECT_EQ(strip->currentRow(), 1);
    for (const char* text : {"No proxy", "Auto-detect", "Manual", "Enable proxy authentication", "Cancel"})
        EXPECT_NE(Visible(*window, text), nullptr) << text;
    // Fatal, because the next lines use the button without a further check for null.
    ASSERT_NE(Visible(*window, "Apply"), nullptr);
    EXPECT_FALSE(Visible(*window, "Apply")->isEnabled());
    EXPECT_TRUE(ByText<QRadioButton>(*window, "No proxy")->isChecked());
    EXPECT_FALSE(Field(*window, "Server IP")->isEnabled());
    EXPECT_EQ(Field(*window, "Password")->echoMode(), QLineEdit::Password);
    const QRect apply = Visible(*window, "Apply")->geometry();
    const QRect cancel = Visible(*window, "Cancel")->geometry();
    EXPECT_LT(apply.right(), cancel.left()) << "Cancel right of Apply";
    EXPECT_GT(apply.top(), Scaled(256)) << "at the bottom";

    Click(*window, "Manual");
    EXPECT_TRUE(Visible(*window, "Apply")->isEnabled());
    EXPECT_TRUE(Field(*window, "Server IP")->isEnabled());
    // Choosing Manual opens the address fields only; the user fields depend on the authentication
    // box.
    EXPECT_FALSE(Field(*window, "User name")->isEnabled());
    Click(*window, "Auto-detect");
    EXPECT_FALSE(Field(*window, "Server IP")->isEnabled());
    // Authentication is offered in Auto-detect as well: the user fields open while the address
    // stays locked.
    Click(*window, "Enable proxy authentication");
    EXPECT_TRUE(Field(*window, "User name")->isEnabled());
    Click(*window, "Cancel");
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ProxySettingPageTest, InputThatCannotBeUsedIsRefusedAndNothingStored)
{
    // 65536 is one above the highest port, 65535. Blanks alone count as empty, so port " " gets
    // the message for a missing value and not the one for a bad number. In "proxy\x01local" the
    // escape ends before the "l", which is no hex digit, so the address holds one control
    // character. A space inside the address is refused, while spaces around it are trimmed.
    const struct {
        const char* address;
        const char* port;
        const char* user; // null: no authentication
        const char* refusal;
    } cases[] = {
        {"proxy.local", "65536", nullptr, "Invalid port number."},
        {"proxy.local", "0", nullptr, "Invalid port number."},
        {"proxy.local", "-1", nullptr, "Invalid port number."},
        {"proxy.local", "8080abc", nullptr, "Invalid port number."},
        {"", "8080", nullptr, "Proxy server IP/port should not be empty."},
        {"   ", "8080", nullptr, "Proxy server IP/port should not be empty."},
        {"proxy.local", " ", nullptr, "Proxy server IP/port should not be empty."},
        {"proxy.local", "8080", "", "User name should not be empty."},
        {"proxy\x01local", "8080", nullptr, "Invalid value"},
        {"proxy local", "8080", nullptr, "Invalid value"},
    };
    // One window serves all cases, so the form keeps the state of the case before. That is why
    // check sets every field again and switches authentication off where a case has no user.
    const auto window = Wizard();
    // A host name of 5000 characters has no forbidden character in it, so its length is what gets
    // it refused.
    const std::string long_host(5000, 'a');
    auto check = [&](const QString& address, const char* port, const char* user, const char* refusal) {
        Manual(*window, address, port);
        if (user)
            Authenticate(*window, user, "pw");
        else if (ByText<QCheckBox>(*window, "Enable proxy authentication")->isChecked())
            Click(*window, "Enable proxy authentication");
        const SheetAnswerer answerer(*window);
        Click(*window, "Apply");
        EXPECT_TRUE(answerer.texts().contains(refusal))
            << answerer.texts().toStdString() << " for " << refusal;
        // A refusal disables Apply like a success does; the edits of the next case enable it
        // again.
        EXPECT_FALSE(Visible(*window, "Apply")->isEnabled());
        EXPECT_EQ(Field(*window, "Server IP")->text(), address) << "the input stays";
        EXPECT_FALSE(Stored().use_proxy) << "nothing stored";
        EXPECT_EQ(Stored().proxy_ip, "");
    };
    for (const auto& c : cases)
        check(QString::fromUtf8(c.address), c.port, c.user, c.refusal);
    check(QString::fromStdString(long_host), "8080", nullptr, "Invalid value");

    // Authentication without a user is refused in Auto-detect too.
    Click(*window, "Auto-detect");
    // No address is needed in this mode, so the empty user name is the only thing left to refuse.
    Authenticate(*window, "", "");
    const SheetAnswerer answerer(*window);
    Click(*window, "Apply");
    EXPECT_TRUE(answerer.texts().contains("User name should not be empty."))
        << answerer.texts().toStdString();
    EXPECT_FALSE(Stored().use_proxy);
}

TEST_F(ProxySettingPageTest, IPv6AddressesAreStoredBareWithOrWithoutBrackets)
{
    for (const char* address : {"::1", "[::1]"}) {
        // A new window for each spelling, so the second starts from the stored settings and not
        // from the first one's form.
        const auto window = Wizard();
        Manual(*window, address, "3128");
        Click(*window, "Apply");
        EXPECT_EQ(Stored().proxy_ip, "::1") << address;
        EXPECT_EQ(Stored().proxy_port, 3128);
        // Clears the stored proxy. Otherwise the "::1" of the first round would let the second
        // pass even if it stored nothing.
        SystemSettings::setProxySetting(ProxyInfo());
    }
}

TEST_F(ProxySettingPageTest, AManualProxyWithADomainUserIsStoredApartAndThePasswordNeverLogged)
{
    // Several components log at level 7 here, so the password is looked for in the log of the
    // page, the database and the server calls alike.
    const dvtest::LogCapture log("preference_debug=7\nsystem_db_debug=7\nui_mgr_debug=7\nproto_ui_debug=7\n"
                                 "default_component=7\n");
    auto window = Wizard();
    // The blanks around address and port are trimmed before they are checked and stored.
    Manual(*window, " proxy.local ", " 8080 ");
    // The C++ literal stands for CORP\bob. The part before the backslash is stored as the domain
    // and the rest as the user; when shown again the two are joined by a forward slash.
    Authenticate(*window, "CORP\\bob", "s3cret");
    Click(*window, "Apply");
    EXPECT_FALSE(Visible(*window, "Apply")->isEnabled());
    EXPECT_EQ(StoredValue("user_proxy_ip"), "proxy.local");
    EXPECT_EQ(StoredValue("user_proxy_port"), "8080");
    EXPECT_EQ(StoredValue("user_proxy_domain"), "CORP");
    EXPECT_EQ(StoredValue("user_proxy_user"), "bob");
    // Joined, the two values must read "1": the mode is found under one of the keys and the other
    // yields nothing.
    EXPECT_EQ(StoredValue("use_proxy") + StoredValue("user_use_proxy"), "1") << "mode stored";
    const std::string encoded = StoredValue("user_proxy_pass");
    EXPECT_FALSE(encoded.empty());
    EXPECT_EQ(encoded.find("s3cret"), std::string::npos) << encoded;
    // Stored() returns the plain password, so the text in the database is an encoding that can be
    // undone, not a hash.
    EXPECT_EQ(Stored().password, "s3cret") << "reversible, as other programs read it";
    struct stat info {};
    ASSERT_EQ(::stat((root / "sys.sqlite").c_str(), &info), 0);
    // The mask strips the file type from st_mode and leaves the permission bits: read and write
    // for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Showing the window again loads the form from the store, so the checks below cover the way
    // back as well.
    window->hide();
    window->show();
    EXPECT_TRUE(ByText<QRadioButton>(*window, "Manual")->isChecked());
    EXPECT_EQ(Field(*window, "Server IP")->text(), "proxy.local");
    EXPECT_EQ(Field(*window, "Port")->text(), "8080");
    EXPECT_EQ(Field(*window, "User name")->text(), "CORP/bob");
    EXPECT_EQ(Field(*window, "Password")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Visible(*window, "Apply")->isEnabled()) << "after every show";
    // Finding the address proves that the log was captured at all; without it the two checks for
    // the password would pass on an empty log.
    EXPECT_NE(log.Text().find("proxy.local"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("s3cret"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find(encoded), std::string::npos) << "nor its stored form";
}

TEST_F(ProxySettingPageTest, OnlyAChangeIsStoredAndAnnouncedWhileLinkedAndRunning)
{
    GeneralSetting centre(true, false);
    QSignalSpy announced(&centre, SIGNAL(sigIssueConnectionSettingChange()));
    centre.show();
    centre.setCurrentPage(1);
    Manual(centre, "proxy.local", "8080");
    Authenticate(centre, "CORP/bob", "pw");
    Click(centre, "Apply");
    EXPECT_EQ(announced.count(), 1);

    // No change, then a change of the domain alone: neither is stored.
    for (const char* user : {"CORP/bob", "OTHER/bob"}) {
        ProxyInfo elsewhere = Stored();
        // Written straight to the database, past the page. Had Apply stored anything, it would
        // have replaced "marker", so its survival shows that nothing was written.
        elsewhere.host = "marker";
        ASSERT_EQ(SystemDB::setUserProxyInfo(elsewhere), 0);
        Type(centre, "User name", user);
        Click(centre, "Apply");
        EXPECT_EQ(Stored().host, "marker") << user;
        EXPECT_EQ(Stored().domain, "CORP") << user;
    }
    EXPECT_EQ(announced.count(), 1);

    // Apply still stores while paused, but the signal is held back, so the count stays at 1 from
    // the first Apply.
    SystemInfoManager::getInstance()->setSysStatus(SystemInfoManager::SYS_PAUSE);
    Click(centre, "No proxy");
    Click(centre, "Apply");
    EXPECT_FALSE(Stored().use_proxy) << "stored while paused";
    EXPECT_EQ(announced.count(), 1) << "not announced while paused";
    // The manager is one instance for the whole process, so the paused state would otherwise reach
    // tests that run later.
    SystemInfoManager::getInstance()->setSysStatus(SystemInfoManager::SYS_UPTODATE);
}

TEST_F(ProxySettingPageTest, AutoDetectStoresTheDesktopsAnswer)
{
    Desktop("echo 10.1.2.3:3128");
    const auto window = AutoDetectApplied();
    GeneralSetting& centre = *window;
    // Attaching the spy after Apply is early enough, because the signal is delivered only once the
    // event loop runs again.
    QSignalSpy announced(&centre, SIGNAL(sigIssueConnectionSettingChange()));
    // The signal follows the storing of the script's answer, so the stored address can be read
    // once it has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(announced.count(), 1, 30000);
    EXPECT_TRUE(Stored().use_proxy && Stored().use_sys_proxy);
    EXPECT_EQ(Stored().proxy_ip, "10.1.2.3");
    EXPECT_EQ(Stored().proxy_port, 3128);
    centre.hide();
    centre.show();
    EXPECT_TRUE(ByText<QRadioButton>(centre, "Auto-detect")->isChecked());
    EXPECT_EQ(Field(centre, "Server IP")->text(), "") << "the desktop's address is not shown";
}

// The desktop's script answers only when the test lets it, as one that
// sleeps a minute would: the window goes on answering meanwhile.
TEST_F(ProxySettingPageTest, ASlowDesktopLeavesTheWindowAnswering)
{
    // A named pipe works as the gate: the script's read blocks until the test opens the other end
    // and writes a line.
    const std::string gate = root / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // Only its first run waits: the page's later reads answer at once.
    const std::string asked = root / "asked";
    Desktop("if [ ! -e '" + asked + "' ]; then echo asked > '" + asked + "'; read line < '" + gate +
            "'; fi\necho 10.1.2.3:3128");
    const auto window = AutoDetectApplied();
    GeneralSetting& centre = *window;
    QSignalSpy announced(&centre, SIGNAL(sigIssueConnectionSettingChange()));
    // The shell creates the file before echo fills it, so the content is compared, not the mere
    // existence. After this the script is known to be in its first run, about to wait at the gate.
    ASSERT_TRUE(dvtest::WaitFor([&] { return dvtest::ReadFile(asked) == "asked\n"; }));

    // Every show while the script still runs: the stored mode, no wait.
    centre.hide();
    centre.show();
    centre.setCurrentPage(1);
    EXPECT_TRUE(ByText<QRadioButton>(centre, "Auto-detect")->isChecked());
    EXPECT_TRUE(SystemSettings::getStoredProxySetting().use_sys_proxy);
    EXPECT_TRUE(SystemSettings::getGeneralOption().enable_startup);
    // The mode is stored already, yet nothing is announced until the script has answered.
    EXPECT_EQ(announced.count(), 0);

    // Opening a pipe for writing waits for a reader, so the line cannot be lost even if the script
    // has not reached its read. The temporary stream closes at the end of the statement, and the
    // script goes on to print its answer.
    std::ofstream(gate) << "go\n";
    QTRY_COMPARE_WITH_TIMEOUT(announced.count(), 1, 30000);
    EXPECT_EQ(Stored().proxy_ip, "10.1.2.3");
}

} // namespace
