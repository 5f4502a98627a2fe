/*
 * Sets up the icon overlay in a temporary home and checks when the version link, the emblem copies
 * and the nautilus restart happen. The service's INFO file steers the cases: it must name the
 * needed symbols, and its major version gives the link's target. Home lookup, system folder, quit
 * limit and PATH outlive the test object, so TearDown puts them back. A script named nautilus
 * records its calls, so a restart shows as the lines -q and -n.
 */
#include "ui-client/ui-client2/periphery/icon-overlay-install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/icon-overlay-service/icon-overlay-service.h"
#include "ui-client/ui-client2/model/shell-api.h"

namespace {

using namespace std::chrono_literals;

// The argument is raw JSON for the end of the features array, so a caller can give the sixth
// symbol in a good or broken form, or as several elements.
std::string Features(const std::string& last)
{
    return R"({"major_version": 8, "minor_version": 1, "features": [
        {"symbol": "dfvl_update_file_info"}, {"symbol": "dfvl_cancel_file_info"},
        {"symbol": "dfvl_get_location_widget"}, {"symbol": "dfvl_private_initialize"},
        {"symbol": "dfvl_private_deinitialize"}, )" +
           last + "]}";
}
const std::string kGoodInfo = Features(R"({"symbol": "dfvl_private_get_file_item"})");

// A home of our own with the package's emblems, a system folder for the
// service's INFO and a recording nautilus in PATH that writes down each
// call's arguments and hangs at -q when told.
class IconOverlayInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string home = m_dir / "home";
        SetIconOverlayHomeLookup([home](std::string& out) {
            out = home;
            return true;
        });
        SHAPISetSystemWideFolder(QString::fromStdString(m_dir / "system"));
        // Much shorter than the script's sleep of 30 seconds, so the hanging case ends by the
        // limit and not by the script.
        SetNautilusQuitLimit(300);
        ASSERT_EQ(system(("mkdir -p " + Path("system/icon-overlay") + " " + Path("bin") + " " +
                          Path("home/.Driftvale/Driftvale.app/icon-overlay/8") + " " +
                          Path("home/.Driftvale/Driftvale.app/images/emblems/sub"))
                             .c_str()),
                  0);
        dvtest::WriteFile(Path("home/.Driftvale/Driftvale.app/images/emblems/synced.svg"), "<svg/>");
        dvtest::WriteFile(Path("home/.Driftvale/Driftvale.app/images/emblems/sub/syncing.svg"), "<svg2/>");
        // The arguments are written before the hang is tested, so a -q that does not end in time
        // is recorded too.
        dvtest::WriteFile(Path("bin/nautilus"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + Path("calls") +
                                                    "\n[ \"$1\" = -q ] && [ -e " + Path("hang") +
                                                    " ] && exec sleep 30\nexit 0\n");
        chmod(Path("bin/nautilus").c_str(), 0755);
        m_old_path = getenv("PATH");
        // Put first so that this nautilus is found before an installed one; the old entries stay
        // because the script needs sleep.
        setenv("PATH", (Path("bin") + ":" + m_old_path).c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", m_old_path.c_str(), 1);
        SetIconOverlayHomeLookup(nullptr);
        SHAPISetSystemWideFolder("/opt/Quillmar/Driftvale");
        SetNautilusQuitLimit(10000);
    }

    std::string Path(const std::string& rel) const { return m_dir / rel; }
    std::string Link() const { return Path("home/.Driftvale/Driftvale.app/icon-overlay/current"); }
    // readlink adds no closing NUL, so the string is built from the returned length. A missing
    // link, or a folder in its place, gives an empty string.
    std::string LinkTarget() const
    {
        char target[256];
        const ssize_t n = readlink(Link().c_str(), target, sizeof(target));
        return n < 0 ? "" : std::string(target, n);
    }
    // lstat looks at the link itself, so a link to a missing folder counts as existing.
    bool Exists(const std::string& path) const
    {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }

    dvtest::TempDir m_dir;
    std::string m_old_path;
};

TEST_F(IconOverlayInstallTest, AMissingOrUnsuitableServiceRemovesTheLinkAndRestartsNothing)
{
    std::string nested(10000, '[');
    nested += std::string(10000, ']');
    struct Case {
        const char* name;
        std::string info; // empty: no INFO
        const char* logged;
    };
    // The logged message tells the cases apart, since they all return -1. Where the symbol is not
    // a string, neither the number 5 nor the bare string counts as naming the sixth symbol. The
    // random bytes carry their length because of the embedded NUL.
    const Case cases[] = {
        {"no INFO", "", "failed to get icon overlay service"},
        {"one symbol missing", Features(R"({"name": "x"})"), "dfvl_private_get_file_item is not supported"},
        {"not JSON", "{not json", "dfvl_update_file_info is not supported"},
        {"symbol not a string", Features(R"({"symbol": 5}, "dfvl_private_get_file_item")"),
         "dfvl_private_get_file_item is not supported"},
        {"features not an array", R"({"features": {"symbol": "dfvl_update_file_info"}})",
         "icon overlay service is not compatible"},
        {"random bytes", std::string("\xff\x00{\x80\"\x01", 6), "icon overlay service is not compatible"},
        {"10 MiB", std::string(10 << 20, ' ') + "[1", "icon overlay service is not compatible"},
        {"10000 nested arrays", nested, "failed to get icon overlay service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(Path("system/icon-overlay/INFO").c_str());
        if (!c.info.empty())
            dvtest::WriteFile(Path("system/icon-overlay/INFO"), c.info);
        unlink(Link().c_str());
        // The link starts out at the right version, so its removal comes from the unsuitable
        // service and not from a wrong target.
        ASSERT_EQ(symlink("8", Link().c_str()), 0);
        const dvtest::LogCapture log("icon_overlay_debug=7\n");
        EXPECT_EQ(InitIconOverlay(), -1);
        EXPECT_TRUE(log.Has(c.logged)) << log.Text();
        EXPECT_FALSE(Exists(Link()));
        EXPECT_FALSE(Exists(Path("calls")));
        EXPECT_FALSE(Exists(Path("home/.icons")));
    }
}

TEST_F(IconOverlayInstallTest, TheLinkIsPointedAtThisVersionWithTheEmblemsCopiedAndNautilusRestarted)
{
    dvtest::WriteFile(Path("system/icon-overlay/INFO"), kGoodInfo);
    struct Case {
        const char* name;
        const char* target; // nullptr: no link
        bool hang;
    };
    const Case cases[] = {
        {"no link", nullptr, false}, {"another version", "7", false}, {"quit hangs", "7", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(Link().c_str());
        if (c.target) {
            ASSERT_EQ(symlink(c.target, Link().c_str()), 0);
        }
        unlink(Path("calls").c_str());
        // The hang file is not removed again, so the hanging case has to stay last.
        if (c.hang)
            dvtest::WriteFile(Path("hang"), "");
        ASSERT_EQ(system(("rm -rf " + Path("home/.icons")).c_str()), 0);
        const dvtest::LogCapture log("icon_overlay_debug=7\n");
        EXPECT_EQ(InitIconOverlay(), 0);
        EXPECT_EQ(LinkTarget(), "8");
        EXPECT_EQ(dvtest::ReadFile(Path("home/.icons/hicolor/scalable/emblems/synced.svg")), "<svg/>");
        EXPECT_EQ(dvtest::ReadFile(Path("home/.icons/hicolor/scalable/emblems/sub/syncing.svg")), "<svg2/>");
        // Waited for, as nautilus may write its line after InitIconOverlay has returned. The exact
        // text also fixes the order and number of calls: one -q, then one -n, even when the first
        // hangs.
        EXPECT_TRUE(dvtest::WaitFor([&] { return dvtest::ReadFile(Path("calls")) == "-q\n-n\n"; }, 10s))
            << dvtest::ReadFile(Path("calls"));
        EXPECT_EQ(log.Has("nautilus -q has not ended"), c.hang);
    }
    // Already at this version: nothing is copied and nautilus is left alone.
    unlink(Path("calls").c_str());
    // The link still points at 8 from the last case, so with the copies and the call record
    // removed, anything found below would be new work.
    ASSERT_EQ(system(("rm -rf " + Path("home/.icons")).c_str()), 0);
    EXPECT_EQ(InitIconOverlay(), 0);
    EXPECT_FALSE(Exists(Path("home/.icons")));
    EXPECT_FALSE(Exists(Path("calls")));
}

TEST_F(IconOverlayInstallTest, AFolderInTheLinksPlaceOrNoPasswordEntryFails)
{
    dvtest::WriteFile(Path("system/icon-overlay/INFO"), kGoodInfo);
    // A folder cannot be unlinked as a link can, and the file inside shows that it is left whole
    // and not cleared away.
    ASSERT_EQ(mkdir(Link().c_str(), 0700), 0);
    dvtest::WriteFile(Link() + "/keep", "x");
    {
        const dvtest::LogCapture log("icon_overlay_debug=7\n");
        EXPECT_EQ(InitIconOverlay(), -1);
        EXPECT_TRUE(log.Has("symlink(8, " + Link() + ")"));
        EXPECT_TRUE(log.Has("failed to prepare icon overlay environment"));
        EXPECT_EQ(dvtest::ReadFile(Link() + "/keep"), "x");
    }
    SetIconOverlayHomeLookup([](std::string&) { return false; });
    const dvtest::LogCapture log("icon_overlay_debug=7\n");
    EXPECT_EQ(InitIconOverlay(), -1);
    EXPECT_TRUE(log.Has("getpwuid("));
}

TEST(IconOverlayServiceTest, TheVersionIsReadOnlyFromUnsignedNumbers)
{
    dvtest::TempDir dir;
    struct Case {
        const char* name;
        const char* info;
        int result;
        uint32_t major;
        uint32_t minor;
    };
    const Case cases[] = {
        {"both", R"({"major_version": 8, "minor_version": 2})", 0, 8, 2},
        {"missing minor", R"({"major_version": 9})", 0, 9, 7},
        {"negative and too large", R"({"major_version": -1, "minor_version": 99999999999999999999})", 0, 7,
         7},
        {"strings", R"({"major_version": "8"})", 0, 7, 7},
        {"an array", "[1, 2]", 0, 7, 7},
        {"not JSON", "major_version=8", 0, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dvtest::WriteFile(dir / "INFO", c.info);
        IconOverlayService::Version version;
        // No case gives 7 in its INFO, so a 7 afterwards means the field was left alone. A
        // missing, negative, too large or non-numeric value does that while the call still returns
        // 0; -1 does not wrap to 4294967295.
        version.major_version = version.minor_version = 7;
        EXPECT_EQ(LinuxIconOverlayService(dir / "INFO").GetVersion(version), c.result);
        EXPECT_EQ(version.major_version, c.major);
        EXPECT_EQ(version.minor_version, c.minor);
    }
    IconOverlayService::Version version;
    EXPECT_EQ(LinuxIconOverlayService(dir / "missing").GetVersion(version), -1);
}

} // namespace
