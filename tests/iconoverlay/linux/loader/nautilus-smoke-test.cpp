// The real file manager under Xvfb, in a mount namespace of the test's own:
// the built extension module stands in its extension folder, the user's
// home folder is a fresh one laid out as the desktop client installs the
// extension, and the screen is read back to see the emblems drawn.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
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
#include "tests/support/writer-lock.h"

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

// The world each test runs the file manager in: a private mount namespace
// with the built module in the extension folder, a fresh home folder laid
// out as the desktop client leaves it (the plug-in in version folder "8"
// behind the link "current", the emblem images in the user's theme,
// order-handler, a sync folder on a server that shares by link), and the
// desktop client's listener that the menu actions reach.
class NautilusSmoke : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef DV_SANITIZED
        GTEST_SKIP() << "the file manager cannot load a module built with a sanitizer runtime it lacks";
#endif
        for (const char* program : {"nautilus", "Xvfb", "dbus-run-session", "import", "xdotool"}) {
            if (!OnPath(program))
                GTEST_SKIP() << program << " is not installed";
        }
        home_ = world_ / "home";
        const std::string extensions = world_ / "extensions";
        EmblemHome::MakeFolders(home_);
        EmblemHome::MakeFolders(extensions);
        fs::copy_file(DV_LOADER_PATH, extensions + "/libnautilus-driftvale-extension.so");
        const std::string why = EnterTestWorld(home_, extensions);
        if (!why.empty())
            GTEST_SKIP() << why;

        const std::string app = home_ + "/.Driftvale/Driftvale.app";
        EmblemHome::MakeFolders(app + "/icon-overlay/8/lib");
        fs::copy_file(DV_PLUGIN_PATH, app + "/icon-overlay/8/lib/emblem-plugin.so");
        fs::create_symlink("8", app + "/icon-overlay/current");
        const std::string theme = home_ + "/.icons/hicolor/scalable/emblems";
        EmblemHome::MakeFolders(theme);
        for (const auto& image : fs::directory_iterator(DV_EMBLEM_IMAGES))
            fs::copy_file(image.path(), theme + "/" + image.path().filename().string());

        db_ = std::make_unique<EmblemHome>(home_);
        sync_ = home_ + "/SYNC";
        EmblemHome::MakeFolders(sync_);
        db_->AddSession(db_->AddConnection(), sync_, 2);
        dvtest::ExecSql(SystemDb(), "UPDATE connection_table SET package_version = 3450");
        EmblemHome::MakeFolders(app + "/bin");
        fs::copy_file(DV_ORDER_HANDLER_PATH, app + "/bin/order-handler");
        desktop_client_ = std::make_unique<NoticeReceiver>(28000 + ::getpid() % 1000 * 8);
        ClientConf conf(home_ + "/.Driftvale/data/config");
        EmblemHome::MakeFolders(conf.folder());
        conf["ui_port"] = std::to_string(desktop_client_->port());
        ASSERT_EQ(conf.Write(), 0);
    }
    void TearDown() override
    {
        nautilus_.reset();
        xvfb_.reset();
    }

    std::string SystemDb() const
    {
        return db_->DbFolder() + "/sys.sqlite";
    }

    // A screen of its own, and the file manager showing folder on it.
    void StartFileManager(const std::string& folder)
    {
        xvfb_ = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            std::vector<std::string>{}, world_ / "xvfb.log");
        ASSERT_TRUE(dvtest::WaitFor(
            [&] { return access(("/tmp/.X11-unix/X" + display_.substr(1)).c_str(), F_OK) == 0; }, 10s));
        nautilus_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-run-session", "--", "nautilus", "--new-window", folder},
            std::vector<std::string>{
                "DISPLAY=" + display_, "HOME=" + home_, "GDK_BACKEND=x11", "GSK_RENDERER=cairo",
                "NO_AT_BRIDGE=1", "XDG_CONFIG_HOME=" + home_ + "/.config",
                "XDG_DATA_HOME=" + home_ + "/.local/share", "XDG_CACHE_HOME=" + home_ + "/.cache",
                "XDG_RUNTIME_DIR=" + world_.path(), "GTK_A11Y=none"},
            Log());
    }

    std::string Log() const
    {
        return world_ / "nautilus.log";
    }
    std::map<std::string, int> Colours(const std::string& name) const
    {
        return ScreenColours(display_, world_ / name);
    }
    void Xdo(const std::string& args) const
    {
        std::system(("DISPLAY=" + display_ + " xdotool " + args).c_str());
    }
    // Types keys (when given), lets the screen settle and takes a
    // screenshot, kept under DV_SMOKE_SCREENSHOTS.
    void Screenshot(const std::string& name, const std::string& keys = "") const
    {
        if (!keys.empty())
            Xdo("key --delay 150 " + keys);
        std::this_thread::sleep_for(800ms);
        ScreenColours(display_, world_ / name);
        Keep(name);
    }
    // With the context menu open: from its last item, Properties, up to
    // ours, which opens on its first item, then keys there; screenshots
    // named from shots on the way. The request that reached the desktop
    // client, or false.
    bool ChooseOurs(const std::string& shots, const std::string& keys, PObject& request) const
    {
        Screenshot(shots + "menu.png");
        Screenshot(shots + "submenu.png", "Up Up Right");
        Screenshot(shots + "activated.png", keys);
        return desktop_client_->Next(request, 10000);
    }
    void Keep(const std::string& name) const
    {
        if (const char* keep = std::getenv("DV_SMOKE_SCREENSHOTS"))
            fs::copy_file(world_ / name, std::string(keep) + "/" + name,
                          fs::copy_options::overwrite_existing);
    }

    dvtest::TempDir world_;
    std::string home_;
    std::string sync_;
    std::unique_ptr<EmblemHome> db_;
    std::unique_ptr<NoticeReceiver> desktop_client_;
    const std::string display_ = ":" + std::to_string(90 + getpid() % 500);
    std::unique_ptr<Child> xvfb_;
    std::unique_ptr<Child> nautilus_;
};

TEST_F(NautilusSmoke, EmblemsAreDrawnAndFollowTheDaemon)
{
    dvtest::WriteFile(sync_ + "/a.txt", "a");
    dvtest::WriteFile(sync_ + "/b.txt", "b");
    EmblemHome::SetStatus(sync_ + "/a.txt", FSTAT_SYNCED);
    EmblemHome::SetStatus(sync_ + "/b.txt", FSTAT_SYNCING);
    StartFileManager(sync_);
    std::map<std::string, int> first;
    const bool drawn = dvtest::WaitFor(
        [&] {
            first = Colours("first.png");
            return first[kUptodate] > 20 && first[kSyncing] > 20;
        },
        30s, 500ms);
    ASSERT_TRUE(drawn) << "uptodate " << first[kUptodate] << ", syncing " << first[kSyncing] << "\n"
                       << dvtest::ReadFile(Log());

    // Sorted by name, a.txt comes first: its emblem lies left of b.txt's.
    const std::string shot1 = world_ / "first.png";
    const auto green = ColumnsOf(shot1, kUptodate);
    const auto blue = ColumnsOf(shot1, kSyncing);
    EXPECT_LT(green.second, blue.first) << "up to date at " << green.first << "-" << green.second
                                        << ", syncing at " << blue.first << "-" << blue.second;

    UptodateEvent2Module(sync_ + "/b.txt", sync_);
    ASSERT_TRUE(FlushEmblemMessages(10s));
    std::map<std::string, int> second;
    const bool followed = dvtest::WaitFor(
        [&] {
            second = Colours("second.png");
            return second[kSyncing] == 0 && second[kUptodate] > first[kUptodate] * 3 / 2;
        },
        10s, 300ms);
    Keep("first.png");
    Keep("second.png");
    EXPECT_TRUE(followed) << "uptodate " << second[kUptodate] << ", syncing " << second[kSyncing];
    EXPECT_EQ(dvtest::ReadFile(Log()).find("Failed to add emblem"), std::string::npos)
        << dvtest::ReadFile(Log());

    // A right-click on a.txt, where its emblem was drawn: our root at the end
    // of the menu, and in it the file's two items.
    const Box a = BoxOf(shot1, kUptodate);
    Xdo("mousemove --sync " + std::to_string(a.x + a.width / 2) + " " + std::to_string(a.y + a.height / 2) +
        " click 3");
    PObject request;
    ASSERT_TRUE(ChooseOurs("", "Down Down Return", request)) << "no request from the menu";
    EXPECT_EQ(request["action"].asString(), "share_link");
    EXPECT_EQ(request["path"].asString(), (sync_ + "/a.txt").c_str());
}

// The file manager asks for a selection's menu when the selection is made
// and shows that answer at every right-click on it. Two files outside the
// sync folder, selected while the desktop client holds "sys.sqlite" in a
// write, still get "Quillmar Driftvale" once the write is done.
TEST_F(NautilusSmoke, ASelectionMadeDuringAWriteGetsItsMenu)
{
    const std::string out = home_ + "/out";
    EmblemHome::MakeFolders(out);
    dvtest::WriteFile(out + "/a.txt", "a");
    dvtest::WriteFile(out + "/b.txt", "b");
    StartFileManager(out);
    Xdo("mousemove --sync 600 400");
    // The window has settled when two screenshots a second apart agree.
    std::map<std::string, int> shown;
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            Xdo("click 1");
            std::map<std::string, int> now = Colours("shown.png");
            const bool settled = now == shown && now["ffffff"] > 100000;
            shown = now;
            return settled;
        },
        30s, 1000ms))
        << dvtest::ReadFile(Log());

    // Each read of the database is an emblem lookup or a menu request, and
    // with the window settled no emblem is asked for: a read-only close
    // ends a request, an open starts one.
    const int reads = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(reads, 0);
    ASSERT_GE(::inotify_add_watch(reads, SystemDb().c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    const auto seen = [&](uint32_t mask) {
        alignas(inotify_event) char buffer[4096];
        bool found = false;
        for (ssize_t n; (n = ::read(reads, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;
                 at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len)
                found = found || (reinterpret_cast<inotify_event*>(buffer + at)->mask & mask) != 0;
        }
        return found;
    };
    {
        dvtest::WriterLock writer(SystemDb());
        ASSERT_TRUE(writer.locked());
        seen(0);
        ASSERT_TRUE(dvtest::WaitFor(
            [&] {
                Xdo("key ctrl+a");
                return Colours("selected.png") != shown;
            },
            20s, 1000ms))
            << "the selection is never drawn";
        Keep("selected.png");
        ASSERT_TRUE(dvtest::WaitFor([&] { return seen(IN_CLOSE_NOWRITE); }, 30s))
            << "the selection's menu is never asked for";
    }
    // The request the writer kept back has ended: what opens the database
    // now is asked for again.
    const bool asked_again = dvtest::WaitFor([&] { return seen(IN_OPEN); }, 30s);
    ::close(reads);
    ASSERT_TRUE(asked_again) << "the menu is never asked for again";

    // The menu for the selection from the keyboard, the pointer off it.
    Xdo("mousemove --sync 1000 700 key shift+F10");
    PObject request;
    ASSERT_TRUE(ChooseOurs("selection-", "Down Return", request)) << "no copy from the menu";
    EXPECT_EQ(request["action"].asString(), "contextmenu_do_file_copy");
    const ustring list = request["path"].asString();
    EXPECT_EQ(dvtest::ReadFile(std::string(list.c_str(), list.length())),
              sync_ + "/\n" + out + "/a.txt\n" + out + "/b.txt\n");
}

} // namespace
