// The file actions against a stand-in file manager on PATH that records
// what it is handed, on an Xvfb display with openbox where
// the action brings the file manager's window to the front.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QDesktopServices>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>

#include "testclient/daemon-child.h"
#include "tests/support/command-output.h"
#include "tests/support/temp-dir.h"
#include "tests/support/url-recorder.h"
#include "tests/support/wait-for.h"
#include "tests/support/x-display.h"
#include "ui-client/ui-client2/component/quil-file-action.h"

namespace {

// The window id of the window titled exactly `title`, or "".
std::string WindowOf(const std::string& title)
{
    // xdotool takes the name as a regular expression, hence the anchors. The title goes into the
    // pattern and into the shell's quotes as it is, so it has to be a plain word. If several
    // windows match, the last one listed is taken.
    std::string id =
        dvtest::CommandOutput("timeout 5 xdotool search --name '^" + title + "$' 2>/dev/null | tail -1");
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return id;
}

// xprop prints the id in hexadecimal after "# ", while xdotool prints decimal. Both are turned
// into numbers before they are compared. The result is 0 when the root window has no such property
// to show.
unsigned long ActiveWindow()
{
    const std::string line = dvtest::CommandOutput("timeout 5 xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
    const size_t at = line.find("# ");
    return at == std::string::npos ? 0 : std::stoul(line.substr(at + 2), nullptr, 16);
}

// Gives each test its own display, a home folder with a few files and a fake nautilus, and puts
// PATH and HOME back afterwards.
class FileActionTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves old_path empty, which tells TearDown() that the environment was not
        // touched.
        if (!x.ok())
            GTEST_SKIP() << "no Xvfb with openbox here";
        const std::string bin = dir / "bin";
        std::filesystem::create_directories(bin);
        // The script appends its arguments, one per line, to the file "nautilus" in the temporary
        // folder, and the LD_LIBRARY_PATH it was started with to "library-path". As it appends, a
        // test can also see calls that should not have happened.
        dvtest::WriteFile(bin + "/nautilus", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir / "nautilus") +
                                                 "'\nprintf '%s\\n' \"$LD_LIBRARY_PATH\" >> '" +
                                                 (dir / "library-path") + "'\n");
        std::filesystem::permissions(bin + "/nautilus", std::filesystem::perms::owner_all);
        // Copied into a string before setenv() below, which may invalidate the pointer getenv()
        // returned.
        old_path = getenv("PATH");
        old_home = getenv("HOME");
        // Our folder goes first so that the fake is found before a real nautilus; the old path
        // stays for the shell and the X tools.
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
        // Also makes home and Music, which the files below need.
        std::filesystem::create_directories(dir / "home/Music/Albums");
        dvtest::WriteFile(dir / "home/Music/a.mp3", "tune");
        dvtest::WriteFile(dir / "home/notes.txt", "notes");
        dvtest::WriteFile(dir / "home/Music/-rf", "a name like an option");
    }
    void TearDown() override
    {
        if (!old_path.empty()) {
            setenv("PATH", old_path.c_str(), 1);
            setenv("HOME", old_home.c_str(), 1);
        }
    }

    // A window of the file manager as it would be titled, then another one
    // on top, so that raising the first shows.
    std::string MapWindows(const std::string& title)
    {
        // Each window has to be there before the next one starts, so "Other" is mapped last and
        // ends on top.
        for (const std::string& name : {title, std::string("Other")}) {
            auto window = std::make_unique<DaemonChild>();
            EXPECT_EQ(window->Start("xmessage", {"-title", name, "a window"}, dir / "x.out", dir / "x.err"),
                      0);
            windows.push_back(std::move(window));
            EXPECT_TRUE(dvtest::WaitFor([&] { return !WindowOf(name).empty(); }));
        }
        // Waits until "Other" is the active window. Only then does the titled window becoming
        // active prove that the action raised it.
        const unsigned long other = std::stoul(WindowOf("Other"));
        EXPECT_TRUE(dvtest::WaitFor([&] { return ActiveWindow() == other; }));
        return WindowOf(title);
    }

    // What the stand-in was handed, one line per argument.
    std::string Handed(const char* who) const { return dvtest::ReadFile(dir / who); }

    // Members go in reverse order: the windows before the folder that holds their output, and the
    // display last.
    const dvtest::XDisplay x;
    const dvtest::TempDir dir;
    std::string old_path;
    std::string old_home;
    std::vector<std::unique_ptr<DaemonChild>> windows;
    dvtest::UrlRecorder opened;
};

TEST_F(FileActionTest, OpenContainingFolderStartsTheFileManagerOnTheFileAndRaisesItsFolder)
{
    const std::string music = MapWindows("Music");
    ASSERT_FALSE(music.empty());
    const std::string file = dir / "home/Music/a.mp3";
    // The path goes through ".." on purpose; the file manager must be handed the short form in
    // `file`.
    QuilFileAction action(QString::fromStdString(dir / "home/Music/../Music/a.mp3"),
                          QuilFileAction::FO_OPEN_FOLDER, nullptr);
    EXPECT_EQ(action.text(), "Open containing folder");
    action.trigger();
    // The window manager takes the request in its own time.
    EXPECT_TRUE(dvtest::WaitFor([&] { return ActiveWindow() == std::stoul(music); }));
    // The script runs in a process of its own, so its output is waited for.
    ASSERT_TRUE(dvtest::WaitFor([&] { return !Handed("nautilus").empty(); }));
    EXPECT_EQ(Handed("nautilus"), file + "\n") << "absolute and clean";
    // An empty line: the file manager is started without a library path.
    EXPECT_EQ(Handed("library-path"), "\n");
}

TEST_F(FileActionTest, AFolderOpensItselfAndAFileOfTheHomeFolderRaisesHome)
{
    // A folder goes to the URL handler with a slash at its end, and the window with its name is
    // raised; the operation 7 does the same. A file in the home folder goes to the file manager,
    // and the window to raise is titled "Home", not "home" like the folder. Opening a file only
    // hands over its URL.
    const struct {
        const char* path;
        int op;
        const char* url; // what the URL handler is handed, "" for nothing
        const char* title;
    } cases[] = {
        {"home/Music", QuilFileAction::FO_OPEN_FOLDER, "home/Music/", "Music"},
        {"home/Music/Albums", 7, "home/Music/Albums/", "Albums"},
        {"home/notes.txt", QuilFileAction::FO_OPEN_FOLDER, "", "Home"},
        {"home/Music/a.mp3", QuilFileAction::FO_OPEN_FILE, "home/Music/a.mp3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The recorder keeps adding to its list, so each case starts with an empty one.
        opened.urls.clear();
        std::string raised;
        if (*c.title)
            raised = MapWindows(c.title);
        QuilFileAction action(QString::fromStdString(dir / c.path),
                              static_cast<QuilFileAction::FileOperation>(c.op), nullptr);
        action.trigger();
        EXPECT_EQ(opened.urls,
                  *c.url ? QStringList{QString::fromStdString("file://" + (dir / c.url))} : QStringList{});
        if (*c.title)
            EXPECT_TRUE(dvtest::WaitFor([&] { return ActiveWindow() == std::stoul(raised); }));
        // Gone before the next case, so that the window manager's focus
        // does not move back to what is left meanwhile.
        windows.clear();
        EXPECT_TRUE(dvtest::WaitFor(
            [&] { return !*c.title || (WindowOf(c.title).empty() && WindowOf("Other").empty()); }));
    }
    // Checked once after all the cases: only notes.txt went through the file manager, the other
    // three left no line.
    EXPECT_EQ(Handed("nautilus"), dir / "home/notes.txt" + "\n");
}

TEST_F(FileActionTest, OnlyAbsolutePathsAreHandedOver)
{
    // A name like an option, a relative path to a file that does exist in the home folder, and an
    // empty path. Neither operation may pass them on.
    for (const char* path : {"-rf", "Music/a.mp3", ""}) {
        QuilFileAction folder(path, QuilFileAction::FO_OPEN_FOLDER, nullptr);
        folder.trigger();
        QuilFileAction file(path, QuilFileAction::FO_OPEN_FILE, nullptr);
        file.trigger();
    }
    // The same name with its full path starts with a slash, so it cannot be read as an option.
    QuilFileAction dash(QString::fromStdString(dir / "home/Music/-rf"), QuilFileAction::FO_OPEN_FOLDER,
                        nullptr);
    dash.trigger();
    ASSERT_TRUE(dvtest::WaitFor([&] { return !Handed("nautilus").empty(); }));
    // Had one of the relative paths above been handed over, its line would be in the file as well.
    EXPECT_EQ(Handed("nautilus"), dir / "home/Music/-rf" + "\n");
    EXPECT_EQ(opened.urls, QStringList{});
}

TEST(FileActionSignalsTest, ShareLinkAndVersionsCarryThePath)
{
    QuilFileAction share("/home/u/Photos/a.jpg", QuilFileAction::FO_SHARE_LINK, nullptr);
    // This constructor takes no path; it is set afterwards and must be the one the signal carries.
    QuilFileAction versions(QuilFileAction::FO_BROWSE_VERSION, nullptr);
    versions.setFullPath("/home/u/b.txt");
    EXPECT_EQ(share.text(), "Create a sharing link");
    EXPECT_EQ(versions.text(), "Browse previous versions");
    // The manager's own tests cover what it does with them.
    share.disconnect(SIGNAL(sigShareLink(QString)));
    // Cuts every connection to the signal, so it has to come before the spies, which would be cut
    // off too.
    versions.disconnect(SIGNAL(sigBrowseVersion(QString)));
    QSignalSpy shared(&share, SIGNAL(sigShareLink(QString)));
    QSignalSpy browsed(&versions, SIGNAL(sigBrowseVersion(QString)));
    share.trigger();
    versions.trigger();
    // The count is asserted because at(0) is not allowed on an empty list.
    ASSERT_EQ(shared.count(), 1);
    EXPECT_EQ(shared.at(0).at(0).toString(), "/home/u/Photos/a.jpg");
    ASSERT_EQ(browsed.count(), 1);
    EXPECT_EQ(browsed.at(0).at(0).toString(), "/home/u/b.txt");
}

} // namespace
