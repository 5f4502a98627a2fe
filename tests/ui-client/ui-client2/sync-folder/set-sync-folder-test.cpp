/*
 * Drives the widget that pairs a local folder with a server share, using real folders in a
 * temporary tree, while folder listing and file-system type go through hooks the fixture puts in.
 * Set-up prepares the home folder, a task database, a connection and four shares; a test may
 * change these and then opens the widget, which is built from them. The tests pick tree items or
 * type into the name editor and compare the widget's chosen paths with the folders on disk.
 * Message sheets over the host page are checked by their texts. The last test calls the disk
 * functions directly, without a widget.
 */
#include "ui-client/ui-client2/sync-folder/set-sync-folder.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/accessible-names.h"
#include "tests/support/effective-user.h"
#include "tests/support/temp-dir.h"
#include "tests/ui-client/ui-client2/selective_sync/recording-policy.h"
#include "tests/ui-client/ui-client2/settings/settings-fixture.h"
#include "ui-client/ui-client2/component/file-system-tree-widget-item.h"
#include "ui-client/ui-client2/component/quil-tree-widget.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/selective_sync/folder-based-panel.h"
#include "ui-client/ui-client2/selective_sync/folder-chooser.h"
#include "ui-client/ui-client2/selective_sync/selective-sync-dialog.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

using settingstest::SheetAnswerer;

constexpr quint64 kTaskId = 9000;
constexpr uint32_t kCifsMagic = 0xFF534D42;

// The wizard's folder page as far as the widget needs one.
class HostPage : public QWidget, public selectivetest::RecordingPolicy {
public:
    // The 3 turns up again as the first argument of sigReturnSvrFolderList in the selective-sync
    // test.
    HostPage() : RecordingPolicy(3, std::string()) {}
};

View Share(const char* name, bool read_only = false)
{
    View view;
    view.name = name;
    view.is_ro = read_only;
    return view;
}

// Resolves links in the path, so that expected paths can be compared as plain text with those the
// widget reports. If realpath fails, the path comes back unchanged. The buffer has the PATH_MAX
// bytes realpath requires.
std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : path;
}

// lstat does not follow links, so a link to a folder does not count as a folder here. A missing
// path gives false as well.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each test gets its own folder tree, database and connection. Members are destroyed in reverse
// order, so m_widget, declared last, goes before the m_host it has as parent and before the
// m_access hooks' data.
class SetSyncFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SystemDB::initialize(m_root / "sys.sqlite"), 0);
        // The temporary directory may itself be reached through a link, so the home is kept in
        // resolved form; the later path comparisons are textual.
        m_home = RealPath(m_root.path()) + "/home";
        // The order matters: home must exist before the folders in it. Driftvale and driftvale1
        // are both there so that the next free name is Driftvale2, which shows that a name
        // differing only in case counts as taken.
        for (const char* folder : {"home", "home/Driftvale", "home/driftvale1", "home/Archive", "home/docs"})
            ASSERT_EQ(::mkdir((m_root / folder).c_str(), 0700), 0);
        m_access = LocalFolderAccess::System();
        m_access.home = QString::fromStdString(m_home);
        m_access.install_root = QString::fromStdString(m_root.path());
        m_host.m_folder = m_home + "/Driftvale";
        // The original lister is copied before the hook below replaces it. Calling
        // m_access.list_folders from inside the hook would make it call itself without end.
        const auto list = m_access.list_folders;
        // Each read is noted in m_reads and then passed on to the disk. The tests use this to
        // prove which folders were read, in which order and how often.
        m_access.list_folders = [this, list](const std::string& path, std::vector<std::string>& names) {
            m_reads.push_back(path);
            return list(path, names);
        };
        // Reports ext4 for all paths but m_network_folder, with 0 for success. Both members are
        // looked at when the call comes, so a test can change them without setting the hook again;
        // an empty m_network_folder matches no real path.
        m_access.fs_type = [this](const std::string& path, uint32_t& type) {
            type = path == m_network_folder ? m_network_type : EXT4_SUPER_MAGIC;
            return 0;
        };
        // The id 41 ties the connection, the task and the server entry together, and TearDown
        // removes the connection by the same number.
        m_conn.connection_info.conn_id = 41;
        m_conn.connection_info.computer_name = "desk-7";
        m_conn.connection_info.server_ip = "127.0.0.1";
        m_conn.connection_info.server_port = 1;
        BHManager::getInstance()->addConnectionMember(m_conn);
        SessionInfo task;
        task.session_id = kTaskId;
        task.conn_id = 41;
        task.share_name = "photos";
        // The task uses up the share photos, but its local folder lies outside the test tree, so
        // it does not get in the way of the local folders made above.
        task.sync_folder = "/elsewhere/photos";
        BHManager::getInstance()->addSessionMember(task);
        m_server.server_name = "nas.example:5000";
        m_server.conn_id = 41;
        // One share per case: read-only, read-only home, already used by a task, and a name
        // holding markup and a line break.
        m_server.list = {Share("docs", true), Share("home", true), Share("photos"), Share("<b>x</b>\nline")};
    }
    void TearDown() override
    {
        // The widget goes first, while the connection and the database it was working with still
        // exist.
        m_widget.reset();
        QVector<quint64> removed;
        BHManager::getInstance()->deleteConnectionMember(41, removed);
        SystemDB::destroy();
    }

    // By default this opens the first-run form, which chooses the home at once; with true, no
    // local folder is chosen. A second call replaces the widget, so references and tree items from
    // the earlier one must not be used afterwards.
    SetSyncFolder& Open(bool running_mode = false)
    {
        // The host page is the Qt parent and m_widget holds the widget too. That works because the
        // widget is deleted first and then leaves its parent's list of children.
        m_widget = std::make_unique<SetSyncFolder>(running_mode, &m_host, m_access);
        m_widget->initialize(m_server, m_conn);
        m_host.show();
        return *m_widget;
    }
    QuilTreeWidget* Local() const { return m_widget->localTree(); }
    // A pane's image button, by the name the accessibility bus reads.
    QPushButton* PaneButton(const QString& name) const
    {
        for (QPushButton* button : m_widget->findChildren<QPushButton*>())
            if (dvtest::AccessibleName(button) == name)
                return button;
        return nullptr;
    }
    FileSystemTreeWidgetItem* Current() const
    {
        return dynamic_cast<FileSystemTreeWidgetItem*>(Local()->currentItem());
    }
    static FileSystemTreeWidgetItem* AsItem(QTreeWidgetItem* item)
    {
        return dynamic_cast<FileSystemTreeWidgetItem*>(item);
    }
    // The listed child of parent called text, or null.
    static FileSystemTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text)
    {
        // Compares the shown text, which can differ from the name on disk or on the server: it may
        // carry a suffix such as (Read only) or a replacement character. A null parent ends the
        // loop at once, so calls can be nested.
        for (int i = 0; parent && i < parent->childCount(); ++i) {
            if (parent->child(i)->text(0) == text)
                return dynamic_cast<FileSystemTreeWidgetItem*>(parent->child(i));
        }
        return nullptr;
    }
    FileSystemTreeWidgetItem* ServerItem(const QString& text) const
    {
        return Child(m_widget->serverTree()->invisibleRootItem(), text);
    }
    // An item view puts its editors into the viewport. Null means that no name is being edited,
    // which the tests use as the sign that an edit has ended.
    QLineEdit* Editor() const { return Local()->viewport()->findChild<QLineEdit*>(); }
    // Types name into the open editor and confirms it.
    void Name(const QString& name)
    {
        QLineEdit* editor = Editor();
        ASSERT_NE(editor, nullptr);
        editor->setText(name);
        // Return commits the text, but the view deletes its editor later from the event loop,
        // hence the wait below. A failed ASSERT leaves only this helper; the calling test goes on.
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([this] { return Editor() == nullptr; }, 10000));
    }
    void Choose(QTreeWidgetItem* item)
    {
        ASSERT_NE(item, nullptr);
        Local()->setCurrentItem(item);
    }
    // The parts are simply joined, so rel is either empty, for the home itself, or begins with a
    // slash.
    QString Path(const std::string& rel) const { return QString::fromStdString(m_home + rel); }

    dvtest::TempDir m_root;
    std::string m_home;
    LocalFolderAccess m_access;
    std::vector<std::string> m_reads;
    std::string m_network_folder;
    uint32_t m_network_type = NFS_SUPER_MAGIC;
    ConnectionEntry m_conn;
    ServerInfo m_server;
    HostPage m_host;
    std::unique_ptr<SetSyncFolder> m_widget;
};

TEST_F(SetSyncFolderTest, FirstRunFormOpensTheHomeAndOffersTheHomeShare)
{
    SetSyncFolder& widget = Open();
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->getPath(), Path(""));
    EXPECT_TRUE(Current()->isExpanded());
    EXPECT_NE(Child(Current(), "Driftvale"), nullptr);
    EXPECT_EQ(widget.getLocalSyncPath(), Path(""));
    EXPECT_EQ(Local()->accessibleName(), "desk-7");
    EXPECT_EQ(widget.serverTree()->accessibleName(), "nas.example:5000");
    for (const char* button : {"New folder", "Information"}) {
        ASSERT_NE(PaneButton(button), nullptr) << button;
        EXPECT_EQ(PaneButton(button)->toolTip(), button);
    }

    // Only the folders along the home and the home itself were read.
    std::vector<std::string> along = {"/"};
    // Builds the list of parent folders from the slashes. For a home of /tmp/x/home it gives /,
    // /tmp and /tmp/x, and the home is added after the loop. The search starts at 1 because the
    // leading slash would give an empty string; the root is put in by hand.
    for (size_t at = m_home.find('/', 1); at != std::string::npos; at = m_home.find('/', at + 1))
        along.push_back(m_home.substr(0, at));
    along.push_back(m_home);
    // The whole list is compared, so reading a sibling folder, or the same folder twice, would
    // fail here.
    EXPECT_EQ(m_reads, along);

    const FileSystemTreeWidgetItem* home = ServerItem("Driftvale (home)");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(widget.serverTree()->currentItem(), home);
    // The path is the share's own name, home, not the text Driftvale (home) shown in the tree.
    // Being read-only does not keep this share from being the default choice.
    EXPECT_EQ(widget.getServerSyncPath(), "home");
    EXPECT_TRUE(widget.isPairingReady());
    EXPECT_TRUE(home->getRO());

    const FileSystemTreeWidgetItem* docs = ServerItem("docs (Read only)");
    ASSERT_NE(docs, nullptr);
    EXPECT_TRUE(docs->flags() & Qt::ItemIsSelectable);
    EXPECT_TRUE(docs->toolTip(0).startsWith("You have read only access to this shared folder."));
    EXPECT_TRUE(docs->toolTip(0).contains('\n'));
    // Line breaks are put into the tooltip in addition to its text: with them removed, the string
    // table's text must come back exactly, blanks included.
    EXPECT_EQ(QString(docs->toolTip(0)).remove('\n'), StrTable::LoadStr(StrTable::read_only_tooltip));

    const FileSystemTreeWidgetItem* photos = ServerItem("photos");
    ASSERT_NE(photos, nullptr);
    EXPECT_TRUE(photos->getIsUsed());
    EXPECT_FALSE(photos->flags() & Qt::ItemIsSelectable);
    EXPECT_EQ(photos->toolTip(0), "This shared folder is already in sync with your computer.");
    EXPECT_EQ(photos->foreground(0).color(), QColor(200, 200, 200, 255));

    // A share's name is text: markup stays visible, a line break is marked.
    const FileSystemTreeWidgetItem* odd =
        ServerItem(QString("<b>x</b>") + QChar(QChar::ReplacementCharacter) + "line");
    ASSERT_NE(odd, nullptr);
    // The replacement character is for display only. The path keeps the line break, so it still
    // names the share on the server.
    EXPECT_EQ(odd->getPath(), "<b>x</b>\nline");
}

TEST_F(SetSyncFolderTest, OtherModesChooseNothingAndReadNothing)
{
    SetSyncFolder& widget = Open(true);
    EXPECT_EQ(Local()->currentItem(), nullptr);
    EXPECT_TRUE(m_reads.empty());
    EXPECT_TRUE(widget.getLocalSyncPath().isEmpty());
    // The server side takes the home share in this mode too, so it is the missing local folder
    // that keeps the pair from being ready.
    EXPECT_FALSE(widget.isPairingReady());
    // Opening a folder reads that one folder.
    Local()->topLevelItem(0)->setExpanded(true);
    EXPECT_EQ(m_reads, std::vector<std::string>{"/"});

    // Built again for other shares: the earlier panes and choices go.
    widget.serverTree()->setCurrentItem(ServerItem("docs (Read only)"));
    EXPECT_EQ(widget.getServerSyncPath(), "docs");
    m_server.list = {Share("music")};
    widget.initialize(m_server, m_conn);
    // Counted without running the event loop in between, so the earlier two trees must already be
    // gone from the widget when initialize returns.
    EXPECT_EQ(widget.findChildren<QuilTreeWidget*>().size(), 2);
    EXPECT_EQ(widget.serverTree()->topLevelItemCount(), 1);
    // The new list has no home share, so there is no default, and the earlier choice of docs must
    // not live on.
    EXPECT_TRUE(widget.getServerSyncPath().isEmpty());
    EXPECT_EQ(Local()->topLevelItemCount(), 1);
}

TEST_F(SetSyncFolderTest, NewFolderTakesTheNextFreeNameAndRenamesInPlace)
{
    SetSyncFolder& widget = Open();
    SheetAnswerer answers(m_host);
    QSignalSpy local_changed(&widget, &SetSyncFolder::sigLocalItemChanged_StartToWizard);

    // As the bus presses it: the test's images are empty, and so the button.
    ASSERT_NE(PaneButton("New folder"), nullptr);
    PaneButton("New folder")->click();
    ASSERT_NE(Editor(), nullptr);
    EXPECT_EQ(Editor()->text(), "Driftvale2");
    Name("Driftvale2");
    EXPECT_TRUE(IsFolder(m_home + "/Driftvale2"));
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->getPath(), Path("/Driftvale2"));
    EXPECT_EQ(widget.getLocalSyncPath(), Path("/Driftvale2"));
    EXPECT_GT(local_changed.count(), 0);

    // F2 renames the chosen folder, and the choice follows it.
    QTest::keyClick(Local(), Qt::Key_F2);
    Name("Projects");
    EXPECT_FALSE(IsFolder(m_home + "/Driftvale2"));
    EXPECT_TRUE(IsFolder(m_home + "/Projects"));
    EXPECT_EQ(Current()->text(0), "Projects");
    EXPECT_EQ(widget.getLocalSyncPath(), Path("/Projects"));

    // Onto an empty sibling: both folders stay, and the user is told.
    ASSERT_EQ(::mkdir((m_home + "/Projects/inside").c_str(), 0700), 0);
    // Archive is empty, and a plain rename() of a folder onto an empty folder succeeds and
    // replaces it. The refusal therefore has to come from a check of its own; Projects is given a
    // sub-folder to show that its contents stay put.
    QTest::keyClick(Local(), Qt::Key_F2);
    Name("Archive");
    EXPECT_TRUE(IsFolder(m_home + "/Projects/inside"));
    EXPECT_TRUE(IsFolder(m_home + "/Archive"));
    EXPECT_EQ(Current()->text(0), "Projects");
    EXPECT_EQ(widget.getLocalSyncPath(), Path("/Projects"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts().contains("Archive"); }, 10000));
    EXPECT_TRUE(answers.texts().contains("already exists")) << answers.texts().toStdString();

    // The name confirmed unchanged is no rename, and no name taken.
    QTest::keyClick(Local(), Qt::Key_F2);
    Name("Projects");
    // Gives a message that might be waiting in the event loop the chance to appear; the count must
    // still be the 1 from the Archive attempt.
    QCoreApplication::processEvents();
    EXPECT_EQ(answers.texts().count("already exists"), 1) << answers.texts().toStdString();
    EXPECT_TRUE(IsFolder(m_home + "/Projects/inside"));

    // An emptied name keeps the old one when the user moves on, and F2
    // works again at once.
    QTreeWidgetItem* home = Current()->parent();
    QTest::keyClick(Local(), Qt::Key_F2);
    ASSERT_NE(Editor(), nullptr);
    Editor()->setText("");
    // Moving to another item makes the view commit and close the open editor, here with an empty
    // text.
    Choose(Child(home, "Archive"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Editor() == nullptr; }, 10000));
    EXPECT_TRUE(IsFolder(m_home + "/Projects"));
    Choose(Child(home, "Projects"));
    QTest::keyClick(Local(), Qt::Key_F2);
    EXPECT_NE(Editor(), nullptr);
    QTest::keyClick(Editor(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Editor() == nullptr; }, 10000));
    EXPECT_TRUE(IsFolder(m_home + "/Projects"));

    // The renamed folder's sub-folders are listed from its new place.
    Current()->setExpanded(true);
    const FileSystemTreeWidgetItem* inside = Child(Current(), "inside");
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(inside->getPath(), Path("/Projects/inside"));
}

TEST_F(SetSyncFolderTest, EscapeDropsTheNewFolderUnmade)
{
    SetSyncFolder& widget = Open();
    QTreeWidgetItem* home = Current();
    const int before = home->childCount();
    // The slot is called by its name as text, so a renamed slot would show up only when the test
    // runs.
    QMetaObject::invokeMethod(&widget, "slotAddNewFolder");
    ASSERT_NE(Editor(), nullptr);
    // The new row stands in the tree while its name is being edited, but nothing is on disk yet.
    // Escape has to take the row out again and leave no folder behind.
    EXPECT_EQ(home->childCount(), before + 1);
    QTest::keyClick(Editor(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([this] { return Editor() == nullptr; }, 10000));
    EXPECT_EQ(home->childCount(), before);
    EXPECT_FALSE(IsFolder(m_home + "/Driftvale2"));
}

TEST_F(SetSyncFolderTest, FolderCheckRefusesTasksLinksAndWhatCannotBeWritten)
{
    SetSyncFolder& widget = Open(true);
    ASSERT_EQ(::mkdir((m_home + "/docs/task").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((m_home + "/docs/task/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((m_home + "/Archive").c_str(), (m_home + "/link").c_str()), 0);
    dvtest::WriteFile(m_home + "/file", "x");
    SessionInfo task;
    task.share_name = "s";
    task.sync_folder = m_home + "/docs/task";
    task.conn_id = 41;
    // The task enters the database after the widget was opened, so checkDir has to find tasks at
    // the time of the call and cannot rely on a list gathered earlier.
    ASSERT_EQ(SystemDB::addNewSessionInfo(task), 0);

    // Result 1 means an overlap with a task's folder: the folder itself, with or without a
    // trailing slash, one inside it, or one around it such as /docs and the home. 0 means usable,
    // which includes a path that does not exist yet, and 4 is given for a link or a plain file.
    const struct {
        std::string rel;
        int result;
    } cases[] = {
        {"/docs/task", 1}, {"/docs/task/", 1}, {"/docs/task/sub", 1}, {"/docs", 1}, {"", 1},
        {"/Archive", 0},   {"/missing", 0},    {"/link", 4},          {"/file", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(widget.checkDir(Path(c.rel)), c.result) << c.rel;
    // Checked apart from the table because Path would put the home in front of it. The root
    // contains the task's folder and so overlaps as well.
    EXPECT_EQ(widget.checkDir("/"), 1);

    ASSERT_EQ(::mkdir((m_home + "/Archive/inner").c_str(), 0700), 0);
    // A folder inside a task's folder is grey and cannot be chosen.
    widget.focusLocalPath(Path("/docs/task/sub"), QAbstractItemView::EnsureVisible);
    ASSERT_NE(Current(), nullptr);
    EXPECT_EQ(Current()->getPath(), Path("/docs/task/sub"));
    EXPECT_TRUE(Current()->isInvalidSyncFolder());
    EXPECT_EQ(Current()->foreground(0).color(), QColor(200, 200, 200, 255));
    // The item can be made the current one in the tree, yet the widget reports no chosen path for
    // it.
    EXPECT_TRUE(widget.getLocalSyncPath().isEmpty());
    // Listed beside it, the folders around the task's own stay choosable.
    QTreeWidgetItem* docs = Current()->parent()->parent();
    EXPECT_TRUE(Child(docs, "task")->isInvalidSyncFolder());
    // docs holds the task's folder and is marked too, matching the 1 that checkDir gives for it.
    // Archive beside it, and the folder inside Archive, are not marked.
    EXPECT_TRUE(AsItem(docs)->isInvalidSyncFolder());
    EXPECT_FALSE(Child(docs->parent(), "Archive")->isInvalidSyncFolder());
    Child(docs->parent(), "Archive")->setExpanded(true);
    EXPECT_FALSE(Child(Child(docs->parent(), "Archive"), "inner")->isInvalidSyncFolder());

    // Another user may reach the folder but not write it.
    for (const std::string& open : {m_root.path(), m_home, m_home + "/Archive"})
        ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    // The folders leading here were made with mode 0700 and had to be opened first, or the other
    // user could not even reach this one. Mode 0555 allows entering and reading but not writing.
    ASSERT_EQ(::mkdir((m_home + "/Archive/shut").c_str(), 0555), 0);
    const QString shut = Path("/Archive/shut");
    const QString archive = Path("/Archive");
    // Root is not held back by write permissions, so the check has to run as another user. The
    // harmless trial call shows whether the child can switch users; if not, the test stops here
    // with its earlier checks done.
    if (dvtest::AsNobodyInChild([] { return 0; }) != 0)
        GTEST_SKIP() << "needs root to act as another user";
    EXPECT_EQ(dvtest::AsNobodyInChild([&] { return widget.checkDir(shut); }), 2);
    // Archive has mode 0755, writable for its owner alone, so result 2 applies to the other user
    // here too, though the same folder gave 0 above.
    EXPECT_EQ(dvtest::AsNobodyInChild([&] { return widget.checkDir(archive); }), 2);
}

TEST_F(SetSyncFolderTest, ListingShowsOddNamesPlainlyAndLeavesLinksAndHiddenOut)
{
    // 255 bytes is the longest single name the usual Linux file systems accept.
    const std::string long_name(255, 'n');
    const std::string odd[] = {"line\nbreak", "-x", long_name, "bad\xff", ".hidden"};
    for (const std::string& name : odd)
        ASSERT_EQ(::mkdir((m_home + "/docs/" + name).c_str(), 0700), 0) << name;
    ASSERT_EQ(::symlink((m_home + "/Archive").c_str(), (m_home + "/docs/to-archive").c_str()), 0);
    Open();
    QTreeWidgetItem* docs = Child(Current(), "docs");
    ASSERT_NE(docs, nullptr);
    docs->setExpanded(true);
    QStringList shown;
    for (int i = 0; i < docs->childCount(); ++i)
        shown << docs->child(i)->text(0);
    const QString replacement(QChar::ReplacementCharacter);
    // The comparison covers the order and what is left out: neither .hidden nor the link
    // to-archive appears. The byte 0xff is not valid UTF-8 and is shown as a replacement
    // character.
    EXPECT_EQ(shown, (QStringList{"-x", "bad" + replacement,
                                  QString::fromStdString("line" + replacement.toStdString() + "break"),
                                  QString::fromStdString(long_name)}));
    const FileSystemTreeWidgetItem* broken = Child(docs, "line" + replacement + "break");
    ASSERT_NE(broken, nullptr);
    // The path keeps the true line break, so it must not be rebuilt from the shown text.
    EXPECT_EQ(broken->getPath(), Path("/docs/line\nbreak"));
    EXPECT_FALSE(broken->isInvalidSyncFolder());
    // A name that is no UTF-8 cannot be carried to a task: refused.
    const FileSystemTreeWidgetItem* bad = Child(docs, "bad" + replacement);
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->isInvalidSyncFolder());
    Choose(Child(docs, "-x"));
    EXPECT_EQ(m_widget->getLocalSyncPath(), Path("/docs/-x"));

    // A folder made after the first look comes in once on the next opening.
    ASSERT_EQ(::mkdir((m_home + "/docs/later").c_str(), 0700), 0);
    docs->setExpanded(false);
    docs->setExpanded(true);
    // Four folders from the first look and the new one make 5. Opening again reads the folder
    // again but must not add rows that are already there, which the second round confirms.
    EXPECT_EQ(docs->childCount(), 5);
    docs->setExpanded(false);
    docs->setExpanded(true);
    EXPECT_EQ(docs->childCount(), 5);
}

TEST_F(SetSyncFolderTest, NetworkFolderIsWarnedOfOnceAndStaysChosen)
{
    // Each type gets a fresh widget and a fresh record of messages, so the count of 1 below holds
    // for one widget at a time.
    for (const uint32_t type : {uint32_t(NFS_SUPER_MAGIC), kCifsMagic}) {
        m_network_folder = m_home + "/docs";
        m_network_type = type;
        SetSyncFolder& widget = Open(true);
        SheetAnswerer answers(m_host);
        widget.focusLocalPath(Path("/docs"), QAbstractItemView::EnsureVisible);
        const QString warning = StrTable::LoadStr(StrTable::msg_network_drive_watch);
        // The warning comes from the event loop after the choice, not from within focusLocalPath,
        // so the test has to wait for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.texts().contains(warning); }, 10000));
        EXPECT_EQ(widget.getLocalSyncPath(), Path("/docs"));
        // The walk along the path chose several folders on the way.
        QCoreApplication::processEvents();
        // Counted after another pass of the loop, so a second warning already queued would be
        // seen.
        EXPECT_EQ(answers.texts().count(warning), 1) << type;
    }
    // A local file system says nothing.
    m_network_folder.clear();
    SetSyncFolder& widget = Open(true);
    SheetAnswerer answers(m_host);
    widget.focusLocalPath(Path("/docs"), QAbstractItemView::EnsureVisible);
    // The look is due at once: one pass of the loop makes it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.texts().isEmpty());
    EXPECT_EQ(widget.getLocalSyncPath(), Path("/docs"));
}

TEST_F(SetSyncFolderTest, TenThousandSharesAreListedWithHomeChosen)
{
    m_server.list.clear();
    for (int i = 0; i < 10000; ++i)
        m_server.list.push_back(Share(("share" + std::to_string(i)).c_str(), i % 2 == 0));
    // home stands behind all the others, so the default is found only if the whole list is
    // searched. Together with the 10000 shares it makes 10001 rows.
    m_server.list.push_back(Share("home"));
    SetSyncFolder& widget = Open(true);
    EXPECT_EQ(widget.serverTree()->topLevelItemCount(), 10001);
    EXPECT_EQ(widget.getServerSyncPath(), "home");
    // The even numbers are read-only, and share0 is still the first row, so the server's order is
    // kept.
    EXPECT_EQ(widget.serverTree()->topLevelItem(0)->text(0), "share0 (Read only)");
}

TEST_F(SetSyncFolderTest, SelectiveSyncDialogReachesTheHostPageThroughTheWidget)
{
    ASSERT_EQ(::mkdir((m_root / "Driftvale.app").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((m_root / "Driftvale.app/conf").c_str(), 0700), 0);
    for (const char* name : {"filter", "blacklist.filter"})
        dvtest::WriteFile(m_root / (std::string("Driftvale.app/conf/") + name),
                          "[Version]\nmajor = 1\nminor = 1\n");
    {
        // The filter the host page already keeps: version 1.1, like the files above, and one
        // excluded folder name, build. The hold ends with this block, before the widget is opened.
        const BlackList2::Hold kept(m_host.m_kept);
        ASSERT_EQ(BlackList2::InsertFilter(&kept->version, 1, 1), 0);
        ASSERT_EQ(BlackList2::InsertFilter(&kept->directory, BlackList2::FILTER_KEY_NAME, ustring("build")),
                  0);
    }
    SetSyncFolder& widget = Open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_host, 10000));
    std::vector<ustring> asked;
    QObject::connect(&widget, &SetSyncFolder::sigGetSvrFolderList,
                     [&](quint64, const ustring& path) { asked.push_back(path); });
    QSignalSpy changed(&widget, &SetSyncFolder::sigFilterChanged_StartToWizard);

    // The busy sheet over the page while the defaults are worked out.
    QStringList sheets;
    // Installed on the application, this sees the events of all objects in the main thread. It
    // copies the label texts when a sheet is shown, because the busy sheet may be gone once the
    // slot returns. Returning false lets the event go on to its receiver.
    struct SheetWatch : QObject {
        explicit SheetWatch(QStringList& texts) : texts(texts) {}
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Show && qobject_cast<QuilMessageSheet*>(watched)) {
                for (const QLabel* label : static_cast<QWidget*>(watched)->findChildren<QLabel*>())
                    texts << label->text();
            }
            return false;
        }
        QStringList& texts;
    } watch(sheets);
    qApp->installEventFilter(&watch);

    bool listed = false;
    QTimer answer;
    answer.setInterval(20);
    // The slot called below stays in the dialog's own event loop, so the answers must come from a
    // timer that runs inside it. Ticks that find no visible dialog do nothing; a later one
    // supplies the root's list, looks for the entry at once and cancels, which lets the slot
    // return.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<SelectiveSyncDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        emit widget.sigReturnSvrFolderList(3, ustring("/"), 0, {ustring("Documents")});
        listed = dialog->folderPanel()->getFolderChooser()->findItem(ustring("/Documents")) != nullptr;
        dialog->reject();
    });
    answer.start();
    widget.slotShowSelectiveSyncDialog_StartFromWizard(true);
    qApp->removeEventFilter(&watch);

    EXPECT_TRUE(sheets.join("\n").contains("Preparing...")) << sheets.join("\n").toStdString();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), ustring("/"));
    EXPECT_TRUE(listed);
    // Cancelled, the page still has the share's filter with the defaults.
    ASSERT_EQ(m_host.m_updates.size(), 1u);
    EXPECT_EQ(changed.count(), 1);
    const BlackList2::Hold handed(m_host.m_updates.front());
    // build comes from the filter the page kept. The prefix . is in neither that filter nor the
    // files written above, so it shows that the defaults were added without losing the kept
    // entries.
    EXPECT_TRUE(BlackList2::StringSetValueExist(handed->directory.black_name, ustring("build")));
    EXPECT_TRUE(BlackList2::StringSetValueExist(handed->common.black_prefix, ustring(".")));
}

TEST_F(SetSyncFolderTest, ADialogWithoutItsFiltersIsNeverShown)
{
    SetSyncFolder& widget = Open();
    SheetAnswerer answers(m_host);
    // This test makes no conf folder with filter files, so the slot must report an error and
    // return by itself; no timer is here to close a dialog.
    widget.slotShowSelectiveSyncDialog_StartFromWizard(false);
    EXPECT_TRUE(answers.texts().contains("An error occurred (error code: -1)"))
        << answers.texts().toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The failure leaves the chosen folder and share as they were.
    EXPECT_TRUE(widget.isPairingReady());
}

// The disk side of making and renaming: only a plain name in the parent,
// and nothing replaced.
TEST(LocalFoldersTest, MakeAndRenameTakeOnlyAFreePlainName)
{
    const dvtest::TempDir dir;
    for (const char* folder : {"a", "empty", "full", "full/x"})
        ASSERT_EQ(::mkdir((dir / folder).c_str(), 0700), 0);
    dvtest::WriteFile(dir / "file", "bytes");
    // The functions return 0 or an errno value. Existing targets give EEXIST even when the folder
    // is empty, where rename() alone would replace it; names with a slash and .. give EINVAL on
    // either side. The successful rename stands last because it uses up the folder a, which the
    // other cases need.
    const struct {
        const char* from;
        const char* to;
        int result;
    } renames[] = {
        {"a", "empty", EEXIST}, {"a", "full", EEXIST}, {"a", "file", EEXIST}, {"a", "..", EINVAL},
        {"a", "x/y", EINVAL},   {"..", "b", EINVAL},   {"gone", "b", ENOENT}, {"a", "-x", 0},
    };
    for (const auto& r : renames)
        EXPECT_EQ(RenameFolderIn(dir.path(), r.from, r.to), r.result) << r.from << " -> " << r.to;
    EXPECT_TRUE(IsFolder(dir / "-x"));
    EXPECT_TRUE(IsFolder(dir / "empty"));
    // The contents are read back to show that the refused rename onto the file did not replace it.
    EXPECT_EQ(dvtest::ReadFile(dir / "file"), "bytes");

    const struct {
        const char* name;
        int result;
    } makes[] = {{"empty", EEXIST}, {"file", EEXIST}, {".", EINVAL},
                 {"", EINVAL},      {"x/y", EINVAL},  {"new", 0}};
    for (const auto& m : makes)
        EXPECT_EQ(MakeFolderIn(dir.path(), m.name), m.result) << m.name;
    EXPECT_TRUE(IsFolder(dir / "new"));
    // A missing parent is not created along the way but reported as ENOENT.
    EXPECT_EQ(MakeFolderIn(dir / "missing", "new"), ENOENT);
    EXPECT_TRUE(IsNetworkFileSystemType(NFS_SUPER_MAGIC));
    EXPECT_TRUE(IsNetworkFileSystemType(kCifsMagic));
    EXPECT_FALSE(IsNetworkFileSystemType(EXT4_SUPER_MAGIC));
    // A file system held in memory is local too, so it must not bring up the network warning.
    EXPECT_FALSE(IsNetworkFileSystemType(TMPFS_MAGIC));
}

} // namespace
