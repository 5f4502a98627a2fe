// The version browser in the real driftvale-ui, with a server the tooling
// linked and the real daemon: the file manager's "list_version" request at
// the notice port as order-handler sends it, the window with the server's
// versions, and a download through the toolkit's own save dialog, driven
// through the accessibility bus.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iconoverlay/lib/order-request.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/command-output.h"
#include "tests/support/desktop-client-driver.h"
#include "tests/support/on-screen.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Three versions of one file, by three computers; the server lists the
// newest first. The user owns the share, as on a home folder, so that the
// daemon's access checks pass and it syncs the file down.
const char kVersions[] =
    R"({"view_id": 9, "user": {"is_admin": true, "uid": 1026, "group": [100]}}
{"view_id": 9, "change": {"path": "/plans", "is_dir": 1}}
{"view_id": 9, "change": {"path": "/plans/report.txt", "content": "first draft", "mtime": {"mtime": 1766000001}, "client_id": "pc-1"}}
{"view_id": 9, "change": {"path": "/plans/report.txt", "content": "second draft, longer", "mtime": {"mtime": 1766000002}, "client_id": "pc-2"}}
{"view_id": 9, "change": {"path": "/plans/report.txt", "content": "the newest of the three", "mtime": {"mtime": 1766000003}, "client_id": "pc-3"}}
)";
const char kNewest[] = "the newest of the three";

TEST(VersionBrowserProgram, AListVersionRequestShowsTheServersVersionsAndADownloadWritesTheChosenOnesBytes)
{
    const dvtest::OnScreen screen;
    if (!screen.ok())
        GTEST_SKIP() << "no Xvfb with openbox or no session bus here";
    const dvtest::TestCertificates& certs = dvtest::TestCertificates::Get();
    const dvtest::UiServer server{
        certs.serverCert(), certs.serverKey(), {}, std::string(dvtest::kAccountsJournal) + kVersions};
    ASSERT_NE(server.port(), 0) << server.Stderr();
    // The sizes below are those at 96 DPI, whatever Xvfb makes of its size.
    std::vector<std::string> env = screen.env();
    env.push_back("QT_FONT_DPI=96");
    dvtest::DesktopClientDriver client(env);
    const std::string folder = client.root().home() + "/Driftvale/docs";
    std::string pin;
    std::string error;
    ASSERT_EQ(client.Link(server.port(), dvtest::kAlice, dvtest::kAlicePassword, "docs", folder, pin, error),
              0)
        << error;
    ASSERT_EQ(client.Start(error), 0) << error;
    const std::string local = folder + "/plans/report.txt";
    ASSERT_TRUE(dvtest::WaitFor([&] { return dvtest::ReadFile(local) == kNewest; }, 60s))
        << client.root().DaemonLog();

    const IconOverlay::UiPort port = IconOverlay::ReadUiPort(client.root() / "data/config/client.conf");
    ASSERT_TRUE(port.valid);
    const IconOverlay::OrderRequest request = IconOverlay::MakeOrderRequest("list_version", local);
    ASSERT_TRUE(request.send);
    ASSERT_EQ(IconOverlay::SendOrderRequest(port, request.message), 0);

    std::string said;
    ASSERT_TRUE(screen.bus.Driver(
        "texts report.txt '#' 'Created date' 'Modified Date' 'Computer Name' pc-1 pc-2 pc-3 1 2 3", &said))
        << said << client.root().UiLog();
    const std::string window = "xdotool search --onlyvisible --name '^report.txt$'";
    const std::string geometry = dvtest::CommandOutput(window + " getwindowgeometry 2>&1");
    EXPECT_TRUE(Contains(geometry, "Geometry: 600x400")) << geometry;

    // The first row is the newest version. The toolkit does not show a
    // table's cell widgets on the bus: its download button is clicked where
    // it is drawn, in the last column of the row below the header.
    dvtest::CommandOutput(window + " windowactivate --sync mousemove --window %1 565 45 click 1 2>&1");
    const dvtest::TempDir chosen;
    const std::string target = chosen / "report-newest.txt";
    ASSERT_TRUE(screen.bus.Driver("type 'Folder Path' 'File name:' '" + target + "'", &said)) << said;
    ASSERT_TRUE(screen.bus.Driver("press 'Folder Path' Save", &said)) << said;
    EXPECT_TRUE(dvtest::WaitFor([&] { return dvtest::ReadFile(target) == kNewest; }, 30s))
        << client.root().UiLog();
    EXPECT_EQ(dvtest::FolderNames(chosen.path()), std::vector<std::string>{"report-newest.txt"});
    EXPECT_NE(dvtest::LineOf(server.Requests(), "download"), "");
    EXPECT_EQ(client.Stop(), 0);
}

} // namespace
