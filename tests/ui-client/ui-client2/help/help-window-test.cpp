// The help window over the package's own pages in an install root of the
// test's, and the about box.
#include "ui-client/ui-client2/help/help-window.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QTextBrowser>
#include <gtest/gtest.h>

#include "libcommon/language-settings.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/help/about-window.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

// These tests drive the help window and the about box as real widgets and read back what they
// show. The fixture gives each test an empty install root, into which a test copies the page of
// each language it needs. The window picks its page while it is constructed, so the language has
// to be set and the page installed before that.
class HelpWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root / "Driftvale.app/help")));
        SetInstallRoot(root.path());
    }
    void TearDown() override
    {
        // Language and install root outlive the fixture object, so both are put back here;
        // otherwise the next test would inherit a root whose folder is gone.
        CLanguageSettings::setLanguage("def");
        SetInstallRoot("");
    }
    void Install(const QString& code) const
    {
        // QFile::copy creates no folders and refuses to overwrite, so it relies on the folder from
        // SetUp and works once per code in a test.
        ASSERT_TRUE(
            QFile::copy(QString(DV_HELP_PAGES) + "/help_" + code + ".html", HelpWindow::pagePath(code)));
    }
    static QString Shown(const HelpWindow& window)
    {
        return window.findChild<QTextBrowser*>()->toPlainText();
    }

    dvtest::TempDir root;
};

TEST_F(HelpWindowTest, ThePageOfTheChosenLanguageIsShown)
{
    Install("enu");
    Install("deu");
    CLanguageSettings::setLanguage("enu");
    const HelpWindow english;
    EXPECT_EQ(english.size(), QSize(700, 500));
    EXPECT_EQ(english.windowTitle(), "Driftvale Backup");
    EXPECT_TRUE(Shown(english).contains("Driftvale keeps folders on this computer in sync"))
        << Shown(english).toStdString();
    EXPECT_TRUE(english.findChild<QTextBrowser*>()->openExternalLinks());

    CLanguageSettings::setLanguage("deu");
    const HelpWindow german;
    EXPECT_TRUE(Shown(german).contains("Driftvale hält Ordner")) << Shown(german).toStdString();
}

TEST_F(HelpWindowTest, WithoutAPageTheWindowOpensEmpty)
{
    // Nothing was installed into this test's root, so the chosen language has no page.
    CLanguageSettings::setLanguage("ita");
    const HelpWindow window;
    EXPECT_TRUE(Shown(window).isEmpty());
    EXPECT_EQ(window.windowTitle(), "Driftvale Backup");
}

TEST_F(HelpWindowTest, TheAboutBoxShowsTheVersionAndOneOk)
{
    AboutWindow about;
    EXPECT_EQ(about.windowTitle(), "About Quillmar Driftvale");
    EXPECT_TRUE(about.text().contains("Quillmar Driftvale Version 3.2-3501")) << about.text().toStdString();
    // A percent sign left in the text would mean a placeholder such as %1 was never filled in.
    EXPECT_FALSE(about.informativeText().contains('%')) << about.informativeText().toStdString();
    EXPECT_TRUE(about.informativeText().contains("Quillmar")) << about.informativeText().toStdString();
    ASSERT_EQ(about.buttons().size(), 1);
    EXPECT_EQ(about.standardButton(about.buttons().front()), QMessageBox::Ok);
    EXPECT_EQ(about.windowModality(), Qt::NonModal);
    // The box is shown without exec(), so control comes straight back and the test can press the
    // button itself.
    about.show();
    about.buttons().front()->click();
    EXPECT_FALSE(about.isVisible());
}

} // namespace
