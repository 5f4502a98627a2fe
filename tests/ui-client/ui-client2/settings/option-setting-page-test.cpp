// The General page in the control centre, driven by clicks, over a real
// "sys.sqlite", a home folder of the test's own and the real
// desktop-file-validate.
#include "ui-client/ui-client2/settings/option-setting-page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QListWidget>
#include <QSignalSpy>

#include "tests/support/accessible-names.h"
#include "tests/ui-client/ui-client2/settings/settings-fixture.h"
#include "ui-client/ui-client2/settings/general-setting.h"

namespace {

using settingstest::SheetAnswerer;

// Opens the control centre's settings, clicks options on the General page and checks the outcome
// in the window, the settings classes, the database and the home folder. The fixture brings the
// helpers that find and click controls by their text; the class adds the path of the autostart
// entry and the choice of a language. A click changes only the window and Apply stores it, so
// checks of stored values come after an Apply.
class OptionSettingPageTest : public settingstest::SettingsFixture {
protected:
    std::string Autostart() const
    {
        return root / "home/.config/autostart/quillmar-driftvale-autostart.desktop";
    }
    static void ChooseLanguage(QWidget& window, const QString& name)
    {
        QComboBox* list = window.findChild<QComboBox*>();
        // The window holds more than one combo box, so the visible one is taken; the first found
        // serves only when none is visible.
        for (QComboBox* box : window.findChildren<QComboBox*>())
            if (box->isVisible())
                list = box;
        // findText gives -1 for a name not in the list, which clears the choice and does not fail
        // here.
        list->setCurrentIndex(list->findText(name));
    }
};

TEST_F(OptionSettingPageTest, TheControlCentreOpensOnTheGeneralTab)
{
    GeneralSetting centre(true, false);
    centre.show();
    auto* strip = centre.findChild<QListWidget*>();
    EXPECT_EQ(strip->currentRow(), 0);
    EXPECT_FALSE(strip->item(0)->isHidden());
    EXPECT_EQ(dvtest::AccessibleChildNames(strip), QStringList({"General", "Proxy"}))
        << "a screen reader finds each tab by its text";
    EXPECT_FALSE(Visible(centre, "Apply")->isEnabled());
    EXPECT_EQ(Visible(centre, "Cancel"), nullptr) << "the control centre has no Cancel";
    // On a fresh database these options start checked; the tray icon option below is the one that
    // starts off.
    for (const char* text : {"Show desktop notifications for file events",
                             "Show icon overlay for file status", "Show icons for unsynced files",
                             "Start Driftvale upon user login", "Show tips next time Driftvale is launched",
                             "Locally deleted files will be re-fetched from your NAS"})
        EXPECT_TRUE(ByText<QAbstractButton>(centre, text)->isChecked()) << text;
    EXPECT_FALSE(ByText<QCheckBox>(centre, "Use black and white icons on system tray")->isChecked());
    // The options follow the rows 32 pixels apart, without overlapping.
    EXPECT_LT(ByText<QCheckBox>(centre, "Show icon overlay for file status")->geometry().bottom(),
              ByText<QCheckBox>(centre, "Show icons for unsynced files")->geometry().top() + 1);
    Click(centre, "Use black and white icons on system tray");
    EXPECT_TRUE(Visible(centre, "Apply")->isEnabled());
    // The tray option was clicked but not applied. Showing the window again must drop that pending
    // state, or Apply would stay enabled.
    centre.hide();
    centre.show();
    EXPECT_FALSE(Visible(centre, "Apply")->isEnabled()) << "after every show";
}

TEST_F(OptionSettingPageTest, StartAtLoginLinksAValidEntryAndUncheckingRemovesIt)
{
    GeneralSetting centre(true, false);
    QSignalSpy applied(&centre, SIGNAL(sigIssueSystemSettingChange()));
    centre.show();
    // Puts the entry in place first, so that unchecking the option has something to remove.
    SHAPILinkStartUp();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(Autostart())));

    Click(centre, "Start Driftvale upon user login");
    Click(centre, "Apply");
    // isSymLink looks at the link itself, so a link left behind with its target gone would still
    // be noticed; exists() follows the link and would miss it.
    EXPECT_FALSE(QFileInfo(QString::fromStdString(Autostart())).isSymLink()) << "removed";
    EXPECT_FALSE(SystemSettings::getGeneralOption().enable_startup);
    EXPECT_EQ(StoredValue("enable_startup"), "0");
    // The signal may come after the click returns, so this runs the event loop until it arrives,
    // for up to 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(applied.count(), 1, 30000);

    Click(centre, "Start Driftvale upon user login");
    Click(centre, "Apply");
    ASSERT_TRUE(QFileInfo(QString::fromStdString(Autostart())).isSymLink());
    // Messages and exit status end up in one string. Comparing it with exactly "rc=0\n" therefore
    // fails on a mere warning too, not only on an error.
    const std::string verdict =
        dvtest::CommandOutput("desktop-file-validate '" + Autostart() + "' 2>&1; echo rc=$?");
    EXPECT_EQ(verdict, "rc=0\n") << verdict;
    EXPECT_EQ(StoredValue("enable_startup"), "1");
}

TEST_F(OptionSettingPageTest, ANewLanguageIsStoredWithARestartNotice)
{
    GeneralSetting centre(true, false);
    centre.show();
    ChooseLanguage(centre, "Deutsch");
    EXPECT_TRUE(Visible(centre, "Apply")->isEnabled());
    {
        // Must exist before Apply is clicked, since the notice comes up during that click. The
        // block ends its life before the second answerer is made.
        const SheetAnswerer answerer(centre);
        Click(centre, "Apply");
        EXPECT_EQ(
            answerer.texts().count("Please restart Driftvale Backup to apply the new language settings."), 1)
            << answerer.texts().toStdString();
    }
    EXPECT_EQ(CLanguageSettings::getLanguage(), "deu");
    EXPECT_EQ(StoredValue("language"), "deu");

    // The same language again: no notice.
    Click(centre, "Show tips next time Driftvale is launched");
    // The tips option gives Apply something to store while the language stays "deu", so a notice
    // now could only be a needless one.
    const SheetAnswerer answerer(centre);
    Click(centre, "Apply");
    EXPECT_TRUE(answerer.texts().isEmpty()) << answerer.texts().toStdString();
    // Shows that the second Apply did store, so the missing notice is not due to a click without
    // effect.
    EXPECT_FALSE(SystemSettings::getGeneralOption().show_tutorial);
}

} // namespace
