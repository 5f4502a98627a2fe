// The about window and the global settings of the real driftvale-ui,
// reached from its tray icon as a person reaches them (the icon's menu, a
// click on the icon and the control centre's tabs), on a tray host of the
// test's own, and read through the accessibility bus as a screen reader
// reads them.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/accessibility-bus.h"
#include "tests/support/command-output.h"
#include "tests/support/desktop-client-driver.h"
#include "tests/support/recording-tray.h"
#include "tests/support/wait-for.h"
#include "tests/support/x-display.h"

namespace {

using namespace std::chrono_literals;

TEST(AboutWindowProgram, TheTrayMenusAboutShowsTheVersionAndTheIconLeadsToTheGlobalSettings)
{
    const dvtest::XDisplay x;
    const dvtest::RecordingTray tray;
    if (!x.ok() || !tray.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    // The tray host's bus carries the accessibility bus as well: the
    // program has one session bus.
    const dvtest::AccessibilityBus bus(tray.address());
    ASSERT_TRUE(bus.ok());
    const dvtest::TestCertificates& certs = dvtest::TestCertificates::Get();
    const dvtest::UiServer server{certs.serverCert(), certs.serverKey()};
    ASSERT_NE(server.port(), 0) << server.Stderr();
    std::vector<std::string> env = bus.env();
    env.insert(env.end(), {std::string("DISPLAY=") + getenv("DISPLAY"), "QT_QPA_PLATFORM=xcb",
                           "QT_XCB_GL_INTEGRATION=none", "QT_FONT_DPI=96"});
    dvtest::DesktopClientDriver client(env);
    std::string pin;
    std::string error;
    ASSERT_EQ(client.Link(server.port(), dvtest::kAlice, dvtest::kAlicePassword, "docs",
                          client.root().home() + "/Driftvale/docs", pin, error),
              0)
        << error;
    ASSERT_EQ(client.Start(error), 0) << error;
    ASSERT_NE(tray.WaitFor("item\t", 30000), "") << client.root().UiLog();

    ASSERT_TRUE(tray.Pick("About"));
    const char* const title = "'About Quillmar Driftvale'";
    std::string said;
    ASSERT_TRUE(bus.Driver(std::string("texts ") + title +
                               " 'Quillmar Driftvale Version 3.2-3501 ' 'Copyright © Quillmar. All rights "
                               "reserved.' OK",
                           &said))
        << said << client.root().UiLog();
    ASSERT_TRUE(bus.Driver(std::string("press ") + title + " OK", &said)) << said;
    const std::string visible = "xdotool search --onlyvisible --name '^About Quillmar Driftvale$' 2>&1";
    EXPECT_TRUE(dvtest::WaitFor([&] { return dvtest::CommandOutput(visible).empty(); }, 20s))
        << dvtest::CommandOutput(visible);
    // The menu opens it again, the one window kept for the program's life.
    ASSERT_TRUE(tray.Pick("About"));
    EXPECT_TRUE(bus.Driver(std::string("texts ") + title + " OK", &said)) << said;
    ASSERT_TRUE(bus.Driver(std::string("press ") + title + " OK", &said)) << said;

    // A click on the icon opens the control centre, the tutorial over it the
    // first time; its Global settings tab holds the general options, and its
    // Proxy tab the proxy's.
    ASSERT_TRUE(tray.Activate());
    const std::string centre = "'Driftvale Backup' ";
    ASSERT_TRUE(bus.Driver("texts " + centre + "'Global settings' 'Sync more data'", &said))
        << said << client.root().UiLog();
    ASSERT_TRUE(bus.Driver("click " + centre + "Close", &said)) << said;
    ASSERT_TRUE(bus.Driver("click " + centre + "'Global settings'", &said)) << said;
    EXPECT_TRUE(
        bus.Driver("texts " + centre +
                       "General Proxy 'Show desktop notifications for file events' 'Show icon overlay "
                       "for file status' 'Start Driftvale upon user login' 'Use black and white icons "
                       "on system tray' Language 'Locally deleted files will be re-fetched from your "
                       "NAS' Apply",
                   &said))
        << said;
    // Each tab is clicked where it shows, found by its text; the Proxy tab
    // puts its page in the general one's place.
    ASSERT_TRUE(bus.Driver("click " + centre + "Proxy", &said)) << said;
    EXPECT_TRUE(bus.Driver("lacks " + centre + "'Show desktop notifications for file events'", &said))
        << said;
    EXPECT_TRUE(bus.Driver("texts " + centre +
                               "'No proxy' Auto-detect Manual 'Enable proxy authentication' 'Server IP' Port "
                               "'User name' Password",
                           &said))
        << said;
    EXPECT_EQ(client.Stop(), 0);
}

} // namespace
