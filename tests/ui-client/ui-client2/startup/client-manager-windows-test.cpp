// The client manager's help, about and wizard settings windows, in a widget
// application offscreen, over a system database and a help page of the
// test's own.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "libcommon/language-settings.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/help/about-window.h"
#include "ui-client/ui-client2/help/help-window.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/settings/general-setting.h"
#include "ui-client/ui-client2/startup/client-manager.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

class ClientManagerWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetInstallRoot(m_dir / "root");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(m_dir / "root/Driftvale.app/help")));
        ASSERT_TRUE(QFile::copy(DV_HELP_PAGES "/help_enu.html", HelpWindow::pagePath("enu")));
        ASSERT_EQ(SystemDB::initialize((m_dir / "sys.sqlite").c_str()), 0);
        CLanguageSettings::setLanguage("enu");
    }
    void TearDown() override
    {
        CLanguageSettings::setLanguage("def");
        SystemDB::destroy();
        SetInstallRoot("");
    }

    dvtest::TempDir m_dir;
};

TEST_F(ClientManagerWindowsTest, HelpAndAboutAreBuiltOnceAndShownOnEveryRequest)
{
    ClientManager manager;
    EXPECT_EQ(manager.helpWindow(), nullptr) << "built on first use";
    manager.slotShowHelpPage_StartFromTray();
    HelpWindow* help = manager.helpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->size(), QSize(700, 500));
    EXPECT_TRUE(help->findChild<QTextBrowser*>()->toPlainText().contains("Driftvale keeps folders"));
    help->close();
    manager.slotShowHelpPage_StartFromTray();
    EXPECT_EQ(manager.helpWindow(), help) << "the same window";
    EXPECT_TRUE(help->isVisible());

    manager.slotShowAbout_StartFromTray();
    AboutWindow* about = manager.aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->text().contains("Version 3.2-3501"));
    ASSERT_EQ(about->buttons().size(), 1);
    about->buttons().front()->click();
    EXPECT_FALSE(about->isVisible());
    EXPECT_TRUE(help->isVisible()) << "modeless";
    manager.shutDownWindows();
    EXPECT_FALSE(help->isVisible());
}

TEST_F(ClientManagerWindowsTest, TheWizardsSettingsWindowIsNewAtEachRequestAndFixedInSize)
{
    ClientManager manager;
    manager.slotShowGeneralPreference_StartFromWizard(false);
    GeneralSetting* first = manager.wizardSettings();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    const QSize size(static_cast<int>(620 * DPIinfo::getInstance().getDPI()),
                     static_cast<int>(420 * DPIinfo::getInstance().getDPI()));
    EXPECT_EQ(first->size(), size);
    EXPECT_EQ(first->minimumSize(), size);
    EXPECT_EQ(first->maximumSize(), size);
    EXPECT_FALSE(first->hasPage(0));
    manager.slotShowGeneralPreference_StartFromWizard(false);
    ASSERT_NE(manager.wizardSettings(), nullptr);
    EXPECT_TRUE(manager.wizardSettings()->isVisible());
    manager.shutDownWindows();
    EXPECT_FALSE(manager.wizardSettings()->isVisible());
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_FONT_DPI", "96", 1);
    unsetenv("DISPLAY");
    const dvtest::TempDir root;
    QDir().mkpath(QString::fromStdString(root / "data"));
    DPIinfo::setInstallRoot(QString::fromStdString(root.path()));
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
