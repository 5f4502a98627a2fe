// The real file manager under Xvfb, in a mount namespace of the test's own:
// the built extension module stands in its extension folder, the user's
// home folder is a fresh one laid out as the desktop client installs the
// extension, and the screen is read back to see the emblems drawn.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/emblem/emblem-messages.h"
#include "lib/filestatus/file-status-info.h"
#include "testclient/client-conf.h"
#include "testclient/notice-receiver.h"
#include "tests/support/emblem-home.h"
#include "tests/support/exec-sql.h"
#include "tests/support/private-home.h"
#include "tests/support/sanitized-build.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

namespace {

using dvtest::EmblemHome;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const char* const kUptodate = "00c000";
const char* const kSyncing = "0050ff";

bool OnPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child in a process group of its own, ended with the object.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& output)
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            for (const std::string& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::setpgid(m_pid, m_pid);
    }
    ~Child()
    {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        for (int i = 0; i < 40 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

private:
    pid_t m_pid = -1;
};

// How many pixels of each colour (six hex digits) the screen shows.
std::map<std::string, int> ScreenColours(const std::string& display, const std::string& png)
{
    std::map<std::string, int> counts;
    const std::string cmd = "DISPLAY=" + display + " import -window root " + png + " 2>/dev/null && " +
                            "/usr/bin/convert " + png + " -format %c histogram:info:- 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr)
        return counts;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // "   count: (r,g,b) #RRGGBB srgb(...)"
        const std::string text = line;
        const size_t hash = text.find('#');
        if (hash == std::string::npos || hash + 7 > text.size())
            continue;
        std::string colour = text.substr(hash + 1, 6);
        for (char& c : colour)
            c = static_cast<char>(std::tolower(c));
        counts[colour] += std::atoi(text.c_str());
    }
    ::pclose(pipe);
    return counts;
}

// The left and right edges of the pixels of one colour in a screenshot, or
// {-1, -1} when it has none.
// Where the colour is drawn on the screenshot: left, top, width, height;
// all -1 when nowhere.
struct Box {
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
};

Box BoxOf(const std::string& png, const std::string& colour)
{
    const std::string cmd = "/usr/bin/convert " + png + " -fill black +opaque '#" + colour +
                            "' -trim -format '%w %h %X %Y' info:- 2>/dev/null";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    Box box;
    if (pipe == nullptr)
        return box;
    if (std::fscanf(pipe, "%d %d %d %d", &box.width, &box.height, &box.x, &box.y) != 4)
        box = Box();
    ::pclose(pipe);
    return box;
}

std::pair<int, int> ColumnsOf(const std::string& png, const std::string& colour)
{
    const Box box = BoxOf(png, colour);
    return {box.x, box.x + box.width - 1};
}

// Gives the user a fresh home folder and the file manager our module,
// for this process and its children only. "" when done, else why not.
std::string EnterTestWorld(const std::string& home, const std::string& extensions)
{
    const std::string why = dvtest::EnterPrivateHome(home);
    if (!why.empty())
        return why;
    const std::string system_dir = NAUTILUS_EXTENSION_DIR;
    EmblemHome::MakeFolders(system_dir);
    if (::mount(extensions.c_str(), system_dir.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "cannot put the module in " + system_dir;
    return "";
}

TEST(NautilusSmoke, EmblemsAreDrawnAndFollowTheDaemon)
{
#ifdef DV_SANITIZED
    GTEST_SKIP() << "the file manager cannot load a module built with a sanitizer runtime it lacks";
#endif
    for (const char* program : {"nautilus", "Xvfb", "dbus-run-session", "import"}) {
        if (!OnPath(program))
            GTEST_SKIP() << program << " is not installed";
    }
    dvtest::TempDir world;
    const std::string home = world / "home";
    const std::string extensions = world / "extensions";
    EmblemHome::MakeFolders(home);
    EmblemHome::MakeFolders(extensions);
    fs::copy_file(DV_LOADER_PATH, extensions + "/libnautilus-driftvale-extension.so");
    const std::string why = EnterTestWorld(home, extensions);
    if (!why.empty())
        GTEST_SKIP() << why;

    // The layout the desktop client leaves: the plug-in in version folder
    // "8" behind the link "current", the emblem images in the user's theme.
    const std::string app = home + "/.Driftvale/Driftvale.app";
    EmblemHome::MakeFolders(app + "/icon-overlay/8/lib");
    fs::copy_file(DV_PLUGIN_PATH, app + "/icon-overlay/8/lib/emblem-plugin.so");
    fs::create_symlink("8", app + "/icon-overlay/current");
    const std::string theme = home + "/.icons/hicolor/scalable/emblems";
    EmblemHome::MakeFolders(theme);
    for (const auto& image : fs::directory_iterator(DV_EMBLEM_IMAGES))
        fs::copy_file(image.path(), theme + "/" + image.path().filename().string());

    EmblemHome db(home);
    const std::string sync = home + "/SYNC";
    EmblemHome::MakeFolders(sync);
    db.AddSession(db.AddConnection(), sync, 2);
    // A server that shares by link, and the program that asks the desktop
    // client to, which listens here.
    dvtest::ExecSql(db.DbFolder() + "/sys.sqlite", "UPDATE connection_table SET package_version = 3450");
    EmblemHome::MakeFolders(app + "/bin");
    fs::copy_file(DV_ORDER_HANDLER_PATH, app + "/bin/order-handler");
    NoticeReceiver desktop_client(28000 + ::getpid() % 1000 * 8);
    ClientConf conf(home + "/.Driftvale/data/config");
    EmblemHome::MakeFolders(conf.folder());
    conf["ui_port"] = std::to_string(desktop_client.port());
    ASSERT_EQ(conf.Write(), 0);
    dvtest::WriteFile(sync + "/a.txt", "a");
    dvtest::WriteFile(sync + "/b.txt", "b");
    EmblemHome::SetStatus(sync + "/a.txt", FSTAT_SYNCED);
    EmblemHome::SetStatus(sync + "/b.txt", FSTAT_SYNCING);

    const std::string display = ":" + std::to_string(90 + getpid() % 500);
    Child xvfb({"Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, world / "xvfb.log");
    ASSERT_TRUE(dvtest::WaitFor(
        [&] { return access(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), F_OK) == 0; }, 10s));
    const std::string err = world / "nautilus.log";
    Child nautilus({"dbus-run-session", "--", "nautilus", "--new-window", sync},
                   {"DISPLAY=" + display, "HOME=" + home, "GDK_BACKEND=x11", "GSK_RENDERER=cairo",
                    "NO_AT_BRIDGE=1", "XDG_CONFIG_HOME=" + home + "/.config",
                    "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                    "XDG_RUNTIME_DIR=" + world.path(), "GTK_A11Y=none"},
                   err);
    const std::string shot1 = world / "first.png";
    std::map<std::string, int> first;
    const bool drawn = dvtest::WaitFor(
        [&] {
            first = ScreenColours(display, shot1);
            return first[kUptodate] > 20 && first[kSyncing] > 20;
        },
        30s, 500ms);
    ASSERT_TRUE(drawn) << "uptodate " << first[kUptodate] << ", syncing " << first[kSyncing] << "\n"
                       << dvtest::ReadFile(err);

    // Sorted by name, a.txt comes first: its emblem lies left of b.txt's.
    const auto green = ColumnsOf(shot1, kUptodate);
    const auto blue = ColumnsOf(shot1, kSyncing);
    EXPECT_LT(green.second, blue.first) << "up to date at " << green.first << "-" << green.second
                                        << ", syncing at " << blue.first << "-" << blue.second;

    UptodateEvent2Module(sync + "/b.txt", sync);
    ASSERT_TRUE(FlushEmblemMessages(10s));
    const std::string shot2 = world / "second.png";
    std::map<std::string, int> second;
    const bool followed = dvtest::WaitFor(
        [&] {
            second = ScreenColours(display, shot2);
            return second[kSyncing] == 0 && second[kUptodate] > first[kUptodate] * 3 / 2;
        },
        10s, 300ms);
    if (const char* keep = std::getenv("DV_SMOKE_SCREENSHOTS")) {
        fs::copy_file(shot1, std::string(keep) + "/first.png", fs::copy_options::overwrite_existing);
        fs::copy_file(shot2, std::string(keep) + "/second.png", fs::copy_options::overwrite_existing);
    }
    EXPECT_TRUE(followed) << "uptodate " << second[kUptodate] << ", syncing " << second[kSyncing];
    EXPECT_EQ(dvtest::ReadFile(err).find("Failed to add emblem"), std::string::npos) << dvtest::ReadFile(err);

    // A right-click on a.txt, where its emblem was drawn: our root at the end
    // of the menu, and in it the file's two items.
    const Box a = BoxOf(shot1, kUptodate);
    const std::string xdo = "DISPLAY=" + display + " xdotool ";
    const auto screenshot = [&](const std::string& name, const std::string& keys) {
        if (!keys.empty())
            std::system((xdo + "key --delay 150 " + keys).c_str());
        std::this_thread::sleep_for(800ms);
        ScreenColours(display, world / name);
        if (const char* keep = std::getenv("DV_SMOKE_SCREENSHOTS"))
            fs::copy_file(world / name, std::string(keep) + "/" + name, fs::copy_options::overwrite_existing);
    };
    std::system((xdo + "mousemove --sync " + std::to_string(a.x + a.width / 2) + " " +
                 std::to_string(a.y + a.height / 2) + " click 3")
                    .c_str());
    screenshot("menu.png", "");
    // From the last item, Properties, up to ours; it opens on its first item.
    screenshot("submenu.png", "Up Up Right");
    screenshot("activated.png", "Down Down Return");
    PObject request;
    ASSERT_TRUE(desktop_client.Next(request, 10000)) << "no request from the menu";
    EXPECT_EQ(request["action"].asString(), "share_link");
    EXPECT_EQ(request["path"].asString(), (sync + "/a.txt").c_str());
}

} // namespace
