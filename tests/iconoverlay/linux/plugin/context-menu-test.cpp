// The context submenu as the file manager gets it: the built module loads
// emblem-plugin from a home folder of the test's own, selections go through
// the menu provider, and choosing an item runs the installed order-handler
// for real, which reaches the test's notice listener.

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iconoverlay/lib/menu-sessions.h"
#include "testclient/client-conf.h"
#include "testclient/notice-receiver.h"
#include "tests/iconoverlay/linux/plugin/extension-host.h"
#include "tests/support/emblem-home.h"
#include "tests/support/exec-sql.h"
#include "tests/support/filter-rules.h"
#include "tests/support/private-home-environment.h"
#include "tests/support/scheduling-slack.h"
#include "tests/support/small-file-system.h"
#include "tests/support/syslog-recorder.h"
#include "tests/support/temp-dir.h"
#include "tests/support/timeout-recorder.h"
#include "tests/support/writer-lock.h"

namespace {

using dvtest::EmblemHome;
using dvtest::WriteFile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The head of the black lists written here; alone it makes a valid list without rules.
const char kVersion[] = "[Version]\nmajor = 1\nminor = 0\n";

std::string LoadModule()
{
    std::string error;
    // An empty string means the module was loaded.
    return host::LoadModule(DV_LOADER_PATH, error) ? "" : "cannot load the extension module: " + error;
}

// Registered during static initialisation, before a test runs. LoadModule is handed over as a
// function and not called at this point.
auto* const g_environment = static_cast<dvtest::PrivateHomeEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new dvtest::PrivateHomeEnvironment(LoadModule)));

// One menu item as the file manager would show it.
struct Shown {
    std::string name;
    std::string label;
    std::string tip;
    // True by default, so an initialiser with three texts describes an item that can be chosen.
    bool sensitive = true;

    bool operator==(const Shown& other) const
    {
        return name == other.name && label == other.label && tip == other.tip && sensitive == other.sensitive;
    }
};

// gtest finds this operator through the namespace of Shown and prints items readably when a
// comparison fails.
std::ostream& operator<<(std::ostream& out, const Shown& item)
{
    return out << "{" << item.name << ", " << item.label << ", " << item.tip
               << (item.sensitive ? "" : ", off") << "}";
}

// g_object_get hands out copies of the strings, which are freed here once Shown has its own. A
// property that is null becomes an empty string.
Shown Describe(NautilusMenuItem* item)
{
    gchar* name = nullptr;
    gchar* label = nullptr;
    gchar* tip = nullptr;
    gboolean sensitive = TRUE;
    g_object_get(item, "name", &name, "label", &label, "tip", &tip, "sensitive", &sensitive, nullptr);
    Shown shown{name ? name : "", label ? label : "", tip ? tip : "", sensitive != FALSE};
    g_free(name);
    g_free(label);
    g_free(tip);
    return shown;
}

// Bytes that a URI cannot hold are percent-escaped, so a name that is not UTF-8 survives: 0xff
// becomes %FF. A path that cannot be converted, such as a relative one, gives an empty string.
std::string Uri(const std::string& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    const std::string result = uri != nullptr ? uri : "";
    g_free(uri);
    return result;
}

// A selection, and the menu the extension gave for it.
class Menu {
public:
    // The selection keeps the order of paths, which the copy tests rely on when they compare the
    // list file. Only a text starting with a slash is turned into a file URI; others go as they
    // are, so a test can select a remote address. No paths give a null list, which is GLib's empty
    // list.
    Menu(host::Extension& extension, const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths)
            m_files = g_list_append(m_files, NewTestFileInfo(path.rfind("/", 0) == 0 ? Uri(path) : path));
        m_roots = extension.FileItems(m_files);
    }
    // The three lists own a reference to each of their objects. A list never filled is null, which
    // g_list_free_full accepts.
    ~Menu()
    {
        g_list_free_full(m_items, g_object_unref);
        g_list_free_full(m_roots, g_object_unref);
        g_list_free_full(m_files, g_object_unref);
    }
    // A copy would release the same references a second time.
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    bool empty() const { return m_roots == nullptr; }

    // The root (checked) and the items of its submenu.
    std::vector<Shown> Items()
    {
        std::vector<Shown> shown;
        // EXPECT and an early return, as ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(g_list_length(m_roots), 1u);
        if (m_roots == nullptr)
            return shown;
        auto* root = NAUTILUS_MENU_ITEM(m_roots->data);
        EXPECT_EQ(Describe(root),
                  (Shown{"NautilusDriftvale::root_item", "Quillmar Driftvale", "Driftvale Options"}));
        // Reading the property adds a reference to the submenu. It is dropped as soon as the items
        // are listed, since they hold references of their own.
        NautilusMenu* submenu = nullptr;
        g_object_get(root, "menu", &submenu, nullptr);
        if (submenu == nullptr)
            return shown;
        // Items may run more than once on a menu, as Activate calls it too; the list of the call
        // before is released first.
        g_list_free_full(m_items, g_object_unref);
        m_items = nautilus_menu_get_items(submenu);
        g_object_unref(submenu);
        for (GList* node = m_items; node != nullptr; node = node->next)
            shown.push_back(Describe(NAUTILUS_MENU_ITEM(node->data)));
        return shown;
    }

    // Chooses the item named name.
    void Activate(const std::string& name)
    {
        // Fills m_items afresh and repeats the check of the root, so a test need not call Items
        // before.
        Items();
        for (GList* node = m_items; node != nullptr; node = node->next) {
            if (Describe(NAUTILUS_MENU_ITEM(node->data)).name == name) {
                nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(node->data));
                return;
            }
        }
        // Without this a missing item would show only later, as a notice that never arrives.
        ADD_FAILURE() << "no item " << name;
    }

private:
    GList* m_files = nullptr;
    GList* m_roots = nullptr;
    GList* m_items = nullptr;
};

// The English texts, used while no translation is in force. Activate looks items up by the name,
// which does not change with the language.
const Shown kBrowse{"NautilusDriftvale::VersionBrowse", "Browse previous versions",
                    "Browse versions of this file"};
const Shown kShare{"NautilusDriftvale::ShareLink", "Create a sharing link", "Share this file via a link"};

// Works on a copy, so the shared constants keep their state.
Shown Off(Shown item)
{
    item.sensitive = false;
    return item;
}

// Only the label tells one folder from several; name and tip are the same for both.
Shown Stop(const char* label)
{
    return {"NautilusDriftvale::FilterFolder", label, "Filter out selected folder(s)"};
}

// The item is shown but off when resuming would change nothing, as for folders filtered only
// through an ancestor.
Shown Resume(const char* label, bool sensitive)
{
    return {"NautilusDriftvale::ResumeFolder", label, "Resume syncing for selected folder(s)", sensitive};
}

// Tells a file that was replaced from one rewritten in place. 0 means it could not be examined.
ino_t Inode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A test starts with one connection, named "A" at build 3450, and one session on the folder S in
// the home folder. The tests then change the database or the black list under the running
// extension and ask for the menu again.
class ContextMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_environment->skip().empty())
            GTEST_SKIP() << g_environment->skip();
        // The home folder is shared by the tests of this run. Clearing it also lets Install copy
        // its files, as copy_file fails on a target that exists.
        fs::remove_all(g_environment->home() + "/.Driftvale");
        db_ = std::make_unique<EmblemHome>(g_environment->home());
        Install();
        conn_ = db_->AddConnection();
        SetServer(conn_, 3450, "A");
        root_ = Folder("S");
        session_ = db_->AddSession(conn_, root_);
        dvtest::ClearSyslog();
        // Made last, because the plug-in has to be in place when an instance is created.
        extension_ = std::make_unique<host::Extension>();
    }
    // The extension goes first, then what it left in the main loop is run off, and only then the
    // database's home goes. gtest calls this after a skipped SetUp too, with both pointers still
    // null.
    void TearDown() override
    {
        extension_.reset();
        host::Drain();
        db_.reset();
    }

    // The list file a copy request names, read and removed as the desktop
    // client does.
    static std::string TakeListFile(const PObject& request)
    {
        // The path is taken with its length, and the file is removed after reading, or each run
        // would leave one behind in /tmp.
        const ustring path = request["path"].asString();
        const std::string list(path.c_str(), path.length());
        const std::string text = dvtest::ReadFile(list);
        ::unlink(list.c_str());
        return text;
    }

    // The plug-in, its catalogues and order-handler, as the desktop client
    // lays them out in the user's application folder.
    void Install()
    {
        const std::string app = g_environment->home() + "/.Driftvale/Driftvale.app";
        EmblemHome::MakeFolders(app + "/icon-overlay/8/lib");
        EmblemHome::MakeFolders(app + "/bin");
        fs::copy_file(DV_PLUGIN_PATH, app + "/icon-overlay/8/lib/emblem-plugin.so");
        fs::copy(DV_LOCALE_DIR, app + "/icon-overlay/8/locale", fs::copy_options::recursive);
        // The link's target is relative to the folder that holds the link, so "current" leads to
        // icon-overlay/8.
        fs::create_directory_symlink("8", app + "/icon-overlay/current");
        fs::copy_file(DV_ORDER_HANDLER_PATH, app + "/bin/order-handler");
    }

    // Writes straight to the database. A running extension picks the change up with its next menu,
    // so a test can call this between two requests.
    void SetServer(uint64_t conn, int build, const std::string& name)
    {
        dvtest::ExecSql(db_->DbFolder() + "/sys.sqlite",
                        "UPDATE connection_table SET package_version = " + std::to_string(build) +
                            ", server_name = '" + name + "' WHERE id = " + std::to_string(conn));
    }

    // Empties a folder left by an earlier test, with everything below it; create the parent before
    // its children.
    std::string Folder(const std::string& rel)
    {
        const std::string path = g_environment->home() + "/" + rel;
        fs::remove_all(path);
        EmblemHome::MakeFolders(path);
        return path;
    }
    // Makes the parent folders but leaves other content in them alone, unlike Folder.
    std::string File(const std::string& rel)
    {
        const std::string path = g_environment->home() + "/" + rel;
        EmblemHome::MakeFolders(path.substr(0, path.rfind('/')));
        WriteFile(path, "x");
        return path;
    }

    std::vector<Shown> ItemsFor(const std::vector<std::string>& paths)
    {
        Menu menu(*extension_, paths);
        return menu.Items();
    }
    // Needed beside ItemsFor, whose Items reports a failure when there is no root.
    bool NoMenuFor(const std::vector<std::string>& paths) { return Menu(*extension_, paths).empty(); }

    // The notice listener, its port in "client.conf".
    std::unique_ptr<NoticeReceiver> Listen()
    {
        // The receiver comes first, as its port is what "client.conf" has to name. Call this
        // before choosing an item, since order-handler reads the port from there when it runs.
        auto receiver = std::make_unique<NoticeReceiver>(23000 + ::getpid() % 1000 * 8);
        ClientConf conf(g_environment->home() + "/.Driftvale/data/config");
        EmblemHome::MakeFolders(conf.folder());
        conf["ui_port"] = std::to_string(receiver->port());
        EXPECT_EQ(conf.Write(), 0);
        return receiver;
    }

    std::unique_ptr<EmblemHome> db_;
    std::unique_ptr<host::Extension> extension_;
    uint64_t conn_ = 0;
    uint64_t session_ = 0;
    std::string root_;
};

TEST_F(ContextMenuTest, ASingleFileOffersVersionsAndALink)
{
    const std::string file = File("S/doc.txt");
    EXPECT_EQ(ItemsFor({file}), (std::vector<Shown>{kBrowse, kShare}));

    // A file excluded by its extension keeps both items, but they are off.
    WriteFile(db_->Blacklist(session_), std::string(kVersion) + "[File]\nblack_ext = \"txt\"\n");
    EXPECT_EQ(ItemsFor({file}), (std::vector<Shown>{Off(kBrowse), Off(kShare)}));

    // The rule is taken away again, so that the session's status alone can turn the items off
    // below.
    WriteFile(db_->Blacklist(session_), kVersion);
    ASSERT_NO_THROW(dvtest::ExecSql(db_->DbFolder() + "/sys.sqlite", "UPDATE session_table SET status = 3"));
    EXPECT_EQ(ItemsFor({file}), (std::vector<Shown>{Off(kBrowse), Off(kShare)}));
}

TEST_F(ContextMenuTest, SelectionsThatGetNoMenu)
{
    const std::string file = File("S/doc.txt");
    const std::string folder = Folder("S/sub");
    const std::string other = Folder("T");
    db_->AddSession(conn_, other);
    const std::string other_sub = Folder("T/sub");
    // In order: the sync folder itself, a file together with a folder, folders of two sessions,
    // nothing at all, and an address that is not a local file.
    for (const auto& selection : std::vector<std::vector<std::string>>{
             {root_}, {file, folder}, {folder, other_sub}, {}, {"https://example.invalid/x"}})
        EXPECT_TRUE(NoMenuFor(selection)) << selection.size();

    // An unreadable black list: nothing for the session's paths.
    WriteFile(db_->Blacklist(session_), "garbage");
    EXPECT_TRUE(NoMenuFor({file}));
    EXPECT_TRUE(NoMenuFor({folder}));
    // Outside every folder with no session enabled.
    ASSERT_NO_THROW(
        dvtest::ExecSql(db_->DbFolder() + "/sys.sqlite", "UPDATE session_table SET is_daemon_enable = 0"));
    // The path would be offered for copying otherwise; with no session enabled there is no folder
    // to copy to.
    EXPECT_TRUE(NoMenuFor({File("out/a")}));
}

TEST_F(ContextMenuTest, FoldersAreStoppedOrResumed)
{
    const std::string sub = Folder("S/sub");
    // One build below the first that offers links: at 3449 the folder has only the stop item, at
    // 3450 the link comes too.
    SetServer(conn_, 3449, "A");
    EXPECT_EQ(ItemsFor({sub}), (std::vector<Shown>{Stop("Stop syncing this folder")}));
    SetServer(conn_, 3450, "A");
    EXPECT_EQ(ItemsFor({sub}), (std::vector<Shown>{kShare, Stop("Stop syncing this folder")}));

    // Two folders below a filtered ancestor cannot be resumed by themselves.
    const std::string a = Folder("S/a");
    const std::string x = Folder("S/old/x");
    const std::string y = Folder("S/old/y");
    WriteFile(db_->Blacklist(session_),
              std::string(kVersion) + "[Common]\nblack_dir_prefix = \"/old\", \"/Gone\"\n");
    // S/a is still synced, which brings the stop item; x and y fall under "/old", which brings the
    // resume item, switched off. Several folders give the plural labels and no link.
    EXPECT_EQ(ItemsFor({a, x, y}), (std::vector<Shown>{Stop("Stop syncing these folders"),
                                                       Resume("Resume syncing these folders", false)}));
    // The rule reads "/Gone", so it matches without regard to case. It names this very folder,
    // hence resuming is possible, while the link is off and nothing is left to stop.
    const std::string gone = Folder("S/gone");
    EXPECT_EQ(ItemsFor({gone}),
              (std::vector<Shown>{Off(kShare), Resume("Resume syncing this folder", true)}));
}

TEST_F(ContextMenuTest, FilesOutsideAreCopiedToAnyFolder)
{
    const uint64_t b = db_->AddConnection();
    SetServer(b, 3450, "B");
    db_->AddSession(b, Folder("B/Photos"));
    // The fixture's own session goes, so that only the three folders added here are offered.
    ASSERT_NO_THROW(dvtest::ExecSql(db_->DbFolder() + "/sys.sqlite",
                                    "DELETE FROM session_table WHERE id = " + std::to_string(session_)));
    const uint64_t photos = db_->AddSession(conn_, Folder("A/Photos"));
    const uint64_t music = db_->AddSession(b, Folder("Music"));
    const std::string tip = "Copy files to a folder linked with Quillmar Driftvale.";
    const auto items = ItemsFor({File("out/a"), File("out/-b\r\t")});
    // Two folders are called "Photos", so their labels carry the server's name to tell them apart.
    // "Music" is the only one of its name and goes without.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "Copy to... \"Photos\" (B)");
    EXPECT_EQ(items[1], (Shown{"NautilusDriftvale::SendToDriftvale_" + std::to_string(photos),
                               "Copy to... \"Photos\" (A)", tip}));
    EXPECT_EQ(items[2], (Shown{"NautilusDriftvale::SendToDriftvale_" + std::to_string(music),
                               "Copy to... \"Music\"", tip}));

    // A name holding a line feed would read as two paths in the list file.
    EXPECT_TRUE(NoMenuFor({File("out/a"), File("out/x\n/etc/passwd")}));
}

// The file manager asks for a selection's menu once and shows that answer
// at every right-click on it: a request that met a writer's lock is made
// again (the provider says its items changed) until one reads the sessions,
// at most six times in a row, 1 to 32 s apart.
TEST_F(ContextMenuTest, AMenuKeptBackByALockIsAskedForAgain)
{
    const std::vector<std::string> outside{File("out/a"), File("out/b")};
    int updates = 0;
    // The swapped form passes the user data first, which is why the handler takes just the
    // counter. The cast turns the lambda into the plain function pointer G_CALLBACK needs.
    g_signal_connect_swapped(extension_->object(), "items-updated",
                             G_CALLBACK(static_cast<void (*)(int*)>([](int* n) { ++*n; })), &updates);
    // Time-outs run 50 times sooner: a wait of 1000 ms takes 20 ms. The recorder still reports
    // what was asked for, so the waits compared below are in unscaled milliseconds.
    const dvtest::TimeoutScale faster(50);
    const std::string sys_db = db_->DbFolder() + "/sys.sqlite";
    {
        // The lock ends with this block, so the first re-ask already finds the database free.
        const dvtest::WriterLock writer(sys_db);
        ASSERT_TRUE(writer.locked());
        EXPECT_TRUE(NoMenuFor(outside));
    }
    ASSERT_TRUE(host::Iterate([&] { return updates > 0; }, 30s)) << "asked for again once the lock is gone";
    // A request that gets through also ends the row of re-asks, so the next lock starts again from
    // one second.
    EXPECT_EQ(ItemsFor(outside).size(), 1u);

    // Forgets the time-outs of the first part, which would otherwise be counted among the waits
    // below.
    dvtest::ClearTimeouts();
    dvtest::WriterLock writer(sys_db);
    ASSERT_TRUE(writer.locked());
    EXPECT_TRUE(NoMenuFor(outside));
    updates = 0;
    // Each re-ask is answered as the file manager would, with a new request, and the lock makes
    // that one fail too. The waits double and stop after the sixth: 1 + 2 + 4 + 8 + 16 + 32 = 63 s
    // in all.
    const std::vector<guint> waits = host::AnswerReAsks([&] { return updates > 0; },
                                                        [&] {
                                                            updates = 0;
                                                            EXPECT_TRUE(NoMenuFor(outside));
                                                        });
    EXPECT_EQ(waits, (std::vector<guint>{1000, 2000, 4000, 8000, 16000, 32000}));
    writer.Release();
    // With the re-asks used up, a fresh request still gets its menu.
    EXPECT_EQ(ItemsFor(outside).size(), 1u) << "the next selection";
}

TEST_F(ContextMenuTest, StoppingAndResumingRewriteTheBlackList)
{
    auto receiver = Listen();
    const std::string list = db_->Blacklist(session_);
    WriteFile(list, std::string(kVersion) + "[Common]\nblack_dir_prefix = \"/x\"\n");
    const ino_t before = Inode(list);
    {
        Menu menu(*extension_, {Folder("S/sub")});
        menu.Activate("NautilusDriftvale::FilterFolder");
    }
    PObject request;
    // The wait has to come before the checks of the list: the notice is sent after the rewrite, so
    // once it is here the new list can be read without a race.
    ASSERT_TRUE(receiver->Next(request, 10000));
    EXPECT_EQ(request["action"].asString(), "daemon_reload_session");
    EXPECT_EQ(request["session_id"].asUInt64(), session_);
    EXPECT_EQ(dvtest::FolderRules(list), (std::vector<std::string>{"/x", "/sub"}));
    // Another inode shows that a new file took the old one's place, so a reader sees either the
    // whole old list or the whole new one.
    EXPECT_NE(Inode(list), before);
    // No temporary file stays beside the list.
    EXPECT_EQ(dvtest::FolderNames(db_->SessionFolder(session_) + "/conf"),
              std::vector<std::string>{"blacklist.filter"});

    WriteFile(list, std::string(kVersion) + "[Common]\nblack_dir_prefix = \"/a\", \"/b\", \"/c\"\n");
    {
        // A synced folder beside it makes it "these folders"; only /a is resumed.
        Menu menu(*extension_, {Folder("S/a"), Folder("S/d")});
        EXPECT_EQ(menu.Items(), (std::vector<Shown>{Stop("Stop syncing these folders"),
                                                    Resume("Resume syncing these folders", true)}));
        menu.Activate("NautilusDriftvale::ResumeFolder");
    }
    // Drops the first answer, so that its values cannot satisfy the checks of the second.
    request.clear();
    ASSERT_TRUE(receiver->Next(request, 10000));
    EXPECT_EQ(request["session_id"].asUInt64(), session_);
    // The rules left do not keep their order: the last one, "/c", now stands where "/a" was.
    EXPECT_EQ(dvtest::FolderRules(list), (std::vector<std::string>{"/c", "/b"}));
}

TEST_F(ContextMenuTest, AFullDiskKeepsTheOldBlackListAndSendsNothing)
{
    auto receiver = Listen();
    const std::string conf = db_->SessionFolder(session_) + "/conf";
    const std::string old = std::string(kVersion) + "[Common]\nblack_dir_prefix = \"/x\"\n";
    dvtest::SmallFileSystem small(conf);
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a file system here";
    // Written after mounting, as the mount hides what the folder held before, and before the
    // filling, while there is still room.
    WriteFile(db_->Blacklist(session_), old);
    {
        std::ofstream fill(conf + "/fill", std::ios::binary);
        const std::string block(64 * 1024, 'f');
        // The stream turns false at the first block that cannot be written whole, which ends the
        // loop with the file system full.
        while (fill.write(block.data(), block.size())) {
        }
    }
    {
        Menu menu(*extension_, {Folder("S/sub")});
        menu.Activate("NautilusDriftvale::FilterFolder");
    }
    PObject request;
    // Nothing should arrive, so this takes the full 1.5 s.
    EXPECT_FALSE(receiver->Next(request, 1500));
    EXPECT_EQ(dvtest::ReadFile(db_->Blacklist(session_)), old);
    // The failed attempt leaves no partial file behind; "fill" is the test's own.
    EXPECT_EQ(dvtest::FolderNames(conf), (std::vector<std::string>{"blacklist.filter", "fill"}));
}

TEST_F(ContextMenuTest, LinksAndCopiesReachTheDesktopClient)
{
    auto receiver = Listen();
    const std::string target = File("S/target.txt");
    const std::string link = root_ + "/link.txt";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    {
        Menu menu(*extension_, {link});
        menu.Activate("NautilusDriftvale::ShareLink");
    }
    PObject request;
    ASSERT_TRUE(receiver->Next(request, 10000));
    EXPECT_EQ(request["action"].asString(), "share_link");
    // The link was selected, but the path sent is that of the file it points to.
    EXPECT_EQ(request["path"].asString(), target.c_str());

    // A space and a byte that is not UTF-8 both have to reach the list file unchanged.
    const std::string a = File("out/a b");
    const std::string b = File("out/\xff-b");
    {
        Menu menu(*extension_, {a, b});
        menu.Activate("NautilusDriftvale::SendToDriftvale_" + std::to_string(session_));
    }
    request.clear();
    ASSERT_TRUE(receiver->Next(request, 10000));
    EXPECT_EQ(request["action"].asString(), "contextmenu_do_file_copy");
    const ustring path = request["path"].asString();
    const std::string list(path.c_str(), path.length());
    EXPECT_EQ(list.rfind("/tmp/quildfvl_", 0), 0u);
    // The fixed beginning is followed by exactly six characters, as mkstemp fills them in.
    EXPECT_EQ(list.size(), std::string("/tmp/quildfvl_XXXXXX").size());
    struct stat st {};
    ASSERT_EQ(::stat(list.c_str(), &st), 0);
    // Only the user may read the list, although it lies in the shared /tmp.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The first line is the target folder with a slash at its end, then comes one selected path a
    // line. With the line feed as separator, a name that holds one could not be told from two
    // paths.
    EXPECT_EQ(TakeListFile(request), root_ + "/\n" + a + "\n" + b + "\n");
}

TEST_F(ContextMenuTest, ALargeSelectionIsCarriedWhole)
{
    auto receiver = Listen();
    std::vector<std::string> files;
    std::string expected = root_ + "/\n";
    // The 5000 long names alone make 19.5 million bytes, far more than a Linux command line
    // usually takes, so the selection has to travel in a file. None of these files is created: the
    // menu and the copy request work from the names.
    for (int i = 0; i < 10000; ++i) {
        files.push_back(g_environment->home() + "/out/" + std::to_string(i) +
                        (i % 2 ? "-\r\t\xfe" : std::string(3900, 'n')));
        expected += files.back() + "\n";
    }
    {
        Menu menu(*extension_, files);
        menu.Activate("NautilusDriftvale::SendToDriftvale_" + std::to_string(session_));
    }
    PObject request;
    ASSERT_TRUE(receiver->Next(request, 10000));
    EXPECT_EQ(TakeListFile(request), expected);
}

TEST_F(ContextMenuTest, LabelsComeFromOurCatalogueOnly)
{
    // The host's own domain and catalogue (a copy of ours under its name).
    dvtest::TempDir host_locale;
    fs::create_directories(host_locale / "de/LC_MESSAGES");
    // Lets the host's own lookup give German text, so that the test can tell whether the plug-in
    // disturbed it.
    fs::copy_file(std::string(DV_LOCALE_DIR) + "/de/LC_MESSAGES/nautilus_driftvale.mo",
                  host_locale / "de/LC_MESSAGES/dv-host.mo");
    bindtextdomain("dv-host", host_locale.path().c_str());
    textdomain("dv-host");
    const std::string file = File("S/doc.txt");
    const std::string sub = Folder("S/sub");
    ::setenv("LANGUAGE", "de", 1);
    // gettext ignores LANGUAGE while the locale is "C", so another locale has to be set for the
    // German texts to appear.
    std::setlocale(LC_ALL, "C.UTF-8");
    const auto items = ItemsFor({file});
    const auto folders = ItemsFor({sub});
    // Fetched while German is still in force and after the plug-in has built its menus.
    const std::string host_text = gettext("Copy to...");
    ::unsetenv("LANGUAGE");
    // Put back before the checks, because a failed ASSERT would leave the test and pass the German
    // setting on to the next one.
    std::setlocale(LC_ALL, "C");
    // A null argument only asks for the current domain: the plug-in must look up its texts without
    // changing the one the host has set.
    EXPECT_STREQ(textdomain(nullptr), "dv-host");
    EXPECT_EQ(host_text, "Kopieren nach...");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "Frühere Versionen durchsuchen");
    // The tip is expected in English even with the German catalogue.
    EXPECT_EQ(items[0].tip, kBrowse.tip);
    EXPECT_EQ(items[1].label, "Freigabelink erstellen");
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[1].label, "Diesen Ordner nicht mehr synchronisieren");
    // Without the language the labels are the English ones again.
    EXPECT_EQ(ItemsFor({file}), (std::vector<Shown>{kBrowse, kShare}));
}

TEST_F(ContextMenuTest, TheDatabaseIsOnlyReadAndNeverWaitedFor)
{
    const std::string file = File("S/doc.txt");
    const std::string db_path = db_->DbFolder() + "/sys.sqlite";
    // The content and the list of files beside it are both kept, as SQLite could also show a write
    // by a journal file left in the folder.
    const std::string bytes = dvtest::ReadFile(db_path);
    const auto names = dvtest::FolderNames(db_->DbFolder());
    EXPECT_FALSE(NoMenuFor({file}));
    EXPECT_EQ(dvtest::ReadFile(db_path), bytes);
    EXPECT_EQ(dvtest::FolderNames(db_->DbFolder()), names);

    {
        const dvtest::WriterLock writer(db_path);
        ASSERT_TRUE(writer.locked());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(NoMenuFor({file}));
        // A locked database may hold the file manager up for the busy wait and no longer; the
        // slack allows for a slow test machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(IconOverlay::SystemDB::kBusyWaitMs) + dvtest::kSchedulingSlack);
    }

    db_.reset();
    fs::remove(db_path);
    EXPECT_TRUE(NoMenuFor({file}));
    // SQLite can create a missing database when it opens one; a mere menu request must not do
    // that.
    EXPECT_FALSE(fs::exists(db_path));
}

} // namespace
