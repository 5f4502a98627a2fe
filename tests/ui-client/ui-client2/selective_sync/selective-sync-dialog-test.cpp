/*
 * Drives the selective sync dialog as a user would, with real widgets over a temporary install
 * root. Open builds a dialog on the recording policy and initializes it, which sends the request
 * for the top folder; the test then plays the server by calling renderFolderList and clicks boxes
 * and buttons. What was chosen is read back from the session's filter file or, in the wizard form,
 * from the filters handed to the policy. A stored filter has to be in place before Open, since
 * Initialize loads it.
 */
#include "ui-client/ui-client2/selective_sync/selective-sync-dialog.h"

#include <sys/stat.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"
#include "tests/ui-client/ui-client2/selective_sync/recording-policy.h"
#include "ui-client/ui-client2/selective_sync/file-based-panel.h"
#include "ui-client/ui-client2/selective_sync/folder-based-panel.h"
#include "ui-client/ui-client2/selective_sync/folder-chooser.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// The number is also written out in the data/session/7 paths below, so both must change together.
constexpr quint64 kSession = 7;

class SelectiveSyncDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"Driftvale.app", "Driftvale.app/conf", "home", "home/photos", "home/docs",
                                   "home/docs/old", "home/.cache"})
            ASSERT_EQ(0, ::mkdir((m_root / folder).c_str(), 0700));
        dvtest::WriteFile(m_root / "Driftvale.app/conf/blacklist.filter",
                          "[Version]\nmajor = 1\nminor = 1\n");
        dvtest::WriteFile(m_root / "Driftvale.app/conf/filter", "[Version]\nmajor = 1\nminor = 1\n");
    }
    std::string SessionFile() const { return m_root / "data/session/7/conf/blacklist.filter"; }
    void WriteSessionFile(const std::string& text)
    {
        QDir().mkpath(QString::fromStdString(m_root / "data/session/7/conf"));
        dvtest::WriteFile(SessionFile(), text);
    }
    std::unique_ptr<SelectiveSyncDialog> Open(bool wizard = false, bool defaults = false)
    {
        auto dialog =
            std::make_unique<SelectiveSyncDialog>(&m_policy, wizard, QString::fromStdString(m_root.path()));
        // Connected before Initialize, which emits the request for "/"; a later connection would
        // leave m_asked empty.
        QObject::connect(dialog.get(), &SelectiveSyncDialog::sigGetSvrFolderList,
                         [this](quint64, const ustring& path) { m_asked.push_back(path); });
        // ASSERT_EQ needs a void function, so a failure here is recorded and the dialog is still
        // returned.
        EXPECT_EQ(0, dialog->Initialize(defaults));
        return dialog;
    }
    static FolderChooser* Chooser(SelectiveSyncDialog& d) { return d.folderPanel()->getFolderChooser(); }
    static QuilTreeWidgetItem* Item(SelectiveSyncDialog& d, const char* path)
    {
        return Chooser(d)->findItem(ustring(path));
    }
    static QPushButton* Apply(SelectiveSyncDialog& d)
    {
        for (QPushButton* button : d.findChildren<QPushButton*>()) {
            if (button->text() == StrTable::LoadStr(StrTable::btn_apply))
                return button;
        }
        return nullptr;
    }
    // The user's click on an item's box.
    static void Toggle(SelectiveSyncDialog& d, QuilTreeWidgetItem* item, Qt::CheckState state)
    {
        // setCheckState alone does not emit itemClicked, so the signal is sent by hand, after the
        // state has changed as with a real click.
        item->setCheckState(0, state);
        emit Chooser(d)->treeWidget()->itemClicked(item, 0);
    }

    dvtest::TempDir m_root;
    // Reads m_root, so it must be declared after it: members are constructed in declaration order.
    selectivetest::RecordingPolicy m_policy{kSession, m_root / "home"};
    std::vector<ustring> m_asked;
};

TEST_F(SelectiveSyncDialogTest, SettingsFormWritesTheChoicesAndAsksForTheReload)
{
    auto dialog = Open();
    EXPECT_EQ(StrTable::LoadStr(StrTable::selective_sync), dialog->windowTitle());
    EXPECT_EQ(QStringLiteral("Selective Sync Settings"), dialog->windowTitle());
    QStringList labels;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        labels << label->text();
    for (const char* text : {"Folder", "File filter", "Folder-Based Selective Sync"})
        EXPECT_TRUE(labels.contains(text)) << text << " in " << labels.join(" | ").toStdString();
    EXPECT_EQ(QStringLiteral("Sync files and folders with the prefix \".\"."),
              dialog->folderPanel()->findChild<QCheckBox*>()->text());
    EXPECT_EQ(std::vector<ustring>{ustring("/")}, m_asked);
    EXPECT_FALSE(Chooser(*dialog)->treeWidget()->isEnabled());
    EXPECT_FALSE(Apply(*dialog)->isEnabled());

    // The listing is merged with the folders on disk: photos is in both and gets both flags, music
    // comes only from the server, docs and .cache only from the home folder.
    dialog->renderFolderList(kSession, ustring("/"), 0, {ustring("photos"), ustring("music")});
    EXPECT_TRUE(Chooser(*dialog)->treeWidget()->isEnabled());
    EXPECT_EQ(QuilTreeWidgetItem::kOnServer | QuilTreeWidgetItem::kLocal,
              Item(*dialog, "/photos")->getType());
    EXPECT_EQ(QuilTreeWidgetItem::kOnServer, Item(*dialog, "/music")->getType());
    EXPECT_EQ(QuilTreeWidgetItem::kLocal, Item(*dialog, "/docs")->getType());
    EXPECT_EQ(QuilTreeWidgetItem::kLocal, Item(*dialog, "/.cache")->getType());

    Toggle(*dialog, Item(*dialog, "/photos"), Qt::Unchecked);
    EXPECT_TRUE(Apply(*dialog)->isEnabled());
    FileBasedPanel* files = dialog->filePanel();
    auto* size = files->findChildren<QLineEdit*>().at(0);
    size->clear();
    QTest::keyClicks(size, "100");
    auto* pattern = files->findChildren<QLineEdit*>().at(1);
    // The star decides the rule: "*.iso" is stored as the suffix ".iso", "temp*" as the prefix
    // "temp". The size is typed in megabytes and stored in bytes, 100 * 1048576 = 104857600.
    for (const char* typed : {"*.iso", "temp*"}) {
        pattern->setText(typed);
        for (QPushButton* button : files->findChildren<QPushButton*>()) {
            if (button->accessibleName() == StrTable::LoadStr(StrTable::session_add_btn))
                QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    QSignalSpy reload(dialog.get(), &SelectiveSyncDialog::sigReloadSession);
    QTest::mouseClick(Apply(*dialog), Qt::LeftButton);
    ASSERT_EQ(1, reload.count());
    EXPECT_EQ(kSession, reload.at(0).at(0).value<quint64>());
    const std::string text = dvtest::ReadFile(SessionFile());
    for (const char* line : {"black_dir_prefix = \"/photos\"", "max_size = 104857600",
                             "black_suffix = \".iso\"", "black_prefix = \"temp\""})
        EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
}

TEST_F(SelectiveSyncDialogTest, StoredRulesShowAsUncheckedNodesAndComeBack)
{
    // Neither excluded folder exists on disk, so at first their nodes rest on the stored rules
    // alone and are disabled. The [EA] rule is there to survive the save, and the "." prefix is
    // what turns the dot-name setting off.
    WriteSessionFile("[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_prefix = \".\"\n"
                     "black_dir_prefix = \"/gone/deep\", \"/music\"\n\n[EA]\nblack_ea_name = \"user.x\"\n");
    auto dialog = Open();
    EXPECT_FALSE(dialog->folderPanel()->getEnablePointPrefix());
    QuilTreeWidgetItem* deep = Item(*dialog, "/gone/deep");
    ASSERT_NE(nullptr, deep);
    EXPECT_TRUE(deep->isDisabled());
    EXPECT_EQ(Qt::Unchecked, deep->checkState(0));

    // A reply for another session changes nothing but frees the tree.
    dialog->renderFolderList(kSession + 1, ustring("/"), 0, {ustring("music")});
    EXPECT_TRUE(Chooser(*dialog)->treeWidget()->isEnabled());
    EXPECT_TRUE(Item(*dialog, "/music")->isDisabled());

    // A usable entry is a single folder name; ".." and "a/b" must not become nodes, as the next
    // checks show.
    dialog->renderFolderList(kSession, ustring("/"), 0,
                             {ustring("music"), ustring(".."), ustring("a/b"), ustring("")});
    EXPECT_EQ(nullptr, Item(*dialog, "/.."));
    EXPECT_EQ(nullptr, Item(*dialog, "/a/b"));
    QuilTreeWidgetItem* music = Item(*dialog, "/music");
    EXPECT_FALSE(music->isDisabled()); // the server has it: type 5
    EXPECT_EQ(Qt::Unchecked, music->checkState(0));
    // Hidden is not forgotten: the save below still writes the rule for /gone/deep.
    EXPECT_TRUE(Item(*dialog, "/gone")->isHidden());

    Toggle(*dialog, music, Qt::Checked);
    QTest::mouseClick(Apply(*dialog), Qt::LeftButton);
    const std::string text = dvtest::ReadFile(SessionFile());
    // The newline right after the closing quote proves the list ends there, so /music is gone from
    // it after being checked again.
    EXPECT_NE(std::string::npos, text.find("black_dir_prefix = \"/gone/deep\"\n")) << text;
    EXPECT_NE(std::string::npos, text.find("black_ea_name = \"user.x\"")) << text;
    EXPECT_NE(std::string::npos, text.find("black_prefix = \".\"")) << text;
}

TEST_F(SelectiveSyncDialogTest, UncheckingTheTopKeepsItsOwnFilesAndNewFoldersFollowTheirParent)
{
    auto dialog = Open();
    dialog->renderFolderList(kSession, ustring("/"), 0, {});
    QuilTreeWidgetItem* top = Chooser(*dialog)->getTopLevelItem(0);
    Toggle(*dialog, top, Qt::Unchecked);
    // The top goes to partial, not unchecked, because files directly in it are still synced; the
    // exclusions are its child folders.
    EXPECT_EQ(Qt::PartiallyChecked, top->checkState(0));
    std::set<ustring> excluded;
    Chooser(*dialog)->traverseUncheckItems(top, excluded);
    // /docs/old needs no entry of its own: the directory prefix /docs covers what lies below it.
    EXPECT_EQ((std::set<ustring>{ustring("/.cache"), ustring("/docs"), ustring("/photos")}), excluded);

    // Under an unchecked folder a new one comes unchecked; a listing error
    // shows the local folders alone.
    dialog->renderFolderList(kSession, ustring("/docs"), -5, {ustring("server-only")});
    EXPECT_EQ(Qt::Unchecked, Item(*dialog, "/docs/old")->checkState(0));
    EXPECT_EQ(nullptr, Item(*dialog, "/docs/server-only"));
    Toggle(*dialog, Item(*dialog, "/photos"), Qt::Checked);
    dialog->renderFolderList(kSession, ustring("/photos"), 0, {ustring("2024")});
    EXPECT_EQ(Qt::Checked, Item(*dialog, "/photos/2024")->checkState(0));
}

TEST_F(SelectiveSyncDialogTest, WizardFormHandsBackTheDefaultsEvenWhenCancelled)
{
    {
        const BlackList2::Hold kept(m_policy.m_kept);
        ASSERT_EQ(0, BlackList2::InsertFilter(&kept->version, 1, 1));
        ASSERT_EQ(0,
                  BlackList2::InsertFilter(&kept->directory, BlackList2::FILTER_KEY_NAME, ustring("build")));
    }
    // Open is not used because the signal fires inside Initialize, so the spy has to be attached
    // between construction and that call.
    auto dialog =
        std::make_unique<SelectiveSyncDialog>(&m_policy, true, QString::fromStdString(m_root.path()));
    QSignalSpy changed(dialog.get(), &SelectiveSyncDialog::sigFilterChanged_StartToSetSyncFolder);
    ASSERT_EQ(0, dialog->Initialize(true));
    EXPECT_FALSE(dialog->folderPanel()->getEnablePointPrefix());
    // No button is clicked: Initialize alone hands over the filter, so closing the wizard
    // afterwards cannot lose the defaults.
    ASSERT_EQ(1u, m_policy.m_updates.size());
    EXPECT_EQ(1, changed.count());
    const BlackList2::Hold handed(m_policy.m_updates.front());
    // The handed filter joins the default "." prefix with the rule that was already kept; one must
    // not replace the other.
    EXPECT_TRUE(BlackList2::StringSetValueExist(handed->common.black_prefix, ustring(".")));
    EXPECT_TRUE(BlackList2::StringSetValueExist(handed->directory.black_name, ustring("build")));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(SessionFile())));
}

TEST_F(SelectiveSyncDialogTest, OddFolderNamesKeepTheirBytesIntoTheFilter)
{
    // Each name breaks a different shortcut: a newline splits a line of the filter file, \xff\xfe
    // is not valid UTF-8 and would not survive a plain QString round trip, 255 bytes is the usual
    // Linux limit for a name, and quotes collide with the file's own quoting.
    const std::string odd[] = {"new\nline", std::string("bad\xff\xfe", 5), std::string(255, 'n'), "-x",
                               "\"q\""};
    for (const std::string& name : odd)
        ASSERT_EQ(0, ::mkdir((m_root / ("home/" + name)).c_str(), 0700)) << name;
    // The link leads to a real directory, so it is left out for being a link, not for a missing
    // target.
    ASSERT_EQ(0, ::symlink("/etc", (m_root / "home/link").c_str()));
    auto dialog = Open();
    dialog->renderFolderList(kSession, ustring("/"), 0,
                             {ustring(".."), ustring("."), ustring("x/../../etc")});
    EXPECT_EQ(nullptr, Item(*dialog, "/link"));
    EXPECT_EQ(nullptr, Item(*dialog, "/.."));
    EXPECT_EQ(nullptr, Item(*dialog, "/x/../../etc"));
    for (const std::string& name : odd) {
        QuilTreeWidgetItem* item = Chooser(*dialog)->findItem(ustring("/" + name));
        ASSERT_NE(nullptr, item) << name;
        Toggle(*dialog, item, Qt::Unchecked);
    }
    QTest::mouseClick(Apply(*dialog), Qt::LeftButton);
    BlackList2 written;
    // Read back through the parser, so the check compares the names themselves, whatever form they
    // take in the text.
    ASSERT_EQ(0, SessionFilterFile::Read(QString::fromStdString(SessionFile()), written));
    const BlackList2::Hold filter(written);
    std::set<ustring> expected;
    for (const std::string& name : odd)
        expected.insert(ustring("/" + name));
    EXPECT_EQ(expected, ReadChoices(*filter).excluded_folders);
}

TEST_F(SelectiveSyncDialogTest, AFilterThatCannotBeReadKeepsTheDialogShut)
{
    WriteSessionFile("no filter at all\n");
    // Built directly because Open expects Initialize to succeed.
    SelectiveSyncDialog dialog(&m_policy, false, QString::fromStdString(m_root.path()));
    EXPECT_EQ(-1, dialog.Initialize(false));
    // The refused file is left byte for byte as it was, not replaced by the defaults.
    EXPECT_EQ("no filter at all\n", dvtest::ReadFile(SessionFile()));
}

} // namespace
