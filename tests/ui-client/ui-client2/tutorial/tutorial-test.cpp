// The tutorial overlay on a stand-in control centre, driven by clicks, its
// choice stored in a real "sys.sqlite" and its link caught at the desktop's
// URL handler.
#include "ui-client/ui-client2/tutorial/driftvale-tutorial.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QStackedWidget>

#include "tests/ui-client/ui-client2/settings/settings-fixture.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/tutorial/tutorial-content.h"
#include "ui-client/ui-client2/tutorial/tutorial-panel.h"

namespace {

// Stands for the web browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Called by Qt through its name, "open", so it must remain a slot of a Q_OBJECT class under
    // that name.
    void open(const QUrl& url) { urls.append(url); }
};

// Lays the overlay over a plain widget of the same scaled size, on top of the settings fixture
// that supplies the stored options. Tests find the controls through the widget tree, by accessible
// name, type or text, so those are part of what they rely on.
class TutorialTest : public settingstest::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        centre.resize(Scaled(900), Scaled(510));
        overlay = new DriftvaleTutorial(&centre);
        overlay->setTransparent(QColor(0, 0, 0, 20));
        overlay->setGeometry(0, 0, Scaled(900), Scaled(510));
        centre.show();
    }
    QuilIconButton* Button(const QString& name) const
    {
        for (QuilIconButton* button : overlay->findChildren<QuilIconButton*>())
            if (button->accessibleName() == name)
                return button;
        ADD_FAILURE() << "no button " << name.toStdString();
        return nullptr;
    }
    QString Title() const
    {
        // The title is taken to be the first label found in the current page, so a label created
        // ahead of it there would be returned instead.
        const auto* stack = overlay->findChild<QStackedWidget*>();
        return stack->currentWidget()->findChildren<QLabel*>().front()->text();
    }
    // Whether the stored option says the overlay shows next time.
    bool StoredShow() const { return StoredValue("show_tutorial") == "1"; }

    QWidget centre;
    DriftvaleTutorial* overlay = nullptr;
};

TEST_F(TutorialTest, TheArrowsWalkTheFourPages)
{
    EXPECT_TRUE(Title().contains("Sync more data")) << Title().toStdString();
    EXPECT_FALSE(Button("Previous")->isEnabled());
    EXPECT_TRUE(Button("Next")->isEnabled());
    // Pages count from 0, so three clicks lead from the first to page 3, the last of four.
    for (int i = 0; i < 3; ++i)
        QTest::mouseClick(Button("Next"), Qt::LeftButton);
    EXPECT_EQ(overlay->panel()->currentPage(), 3);
    EXPECT_TRUE(Title().contains("Recover or share your files with a few clicks")) << Title().toStdString();
    EXPECT_FALSE(Button("Next")->isEnabled());
    EXPECT_TRUE(Button("Previous")->isEnabled());
    // The button is disabled by now, so the click must change nothing.
    QTest::mouseClick(Button("Next"), Qt::LeftButton);
    EXPECT_EQ(overlay->panel()->currentPage(), 3) << "no page beyond the last";
    QTest::mouseClick(Button("Previous"), Qt::LeftButton);
    EXPECT_EQ(overlay->panel()->currentPage(), 2);
    EXPECT_TRUE(Title().contains("Do even more in the tray menu"));
}

TEST_F(TutorialTest, BubblesAnchoredAtTheBottomGrowUpwards)
{
    QTest::mouseClick(Button("Next"), Qt::LeftButton);
    auto* page = static_cast<TutorialContent*>(overlay->findChild<QStackedWidget*>()->currentWidget());
    // Rendering the widget forces pending layout, so the labels have their final size and position
    // before they are measured.
    centre.grab();
    const double factor = DPIinfo::getInstance().getDPI();
    for (const auto& bubble : page->bubbles()) {
        ASSERT_EQ(bubble->m_anchor, TutorialContent::BUBBLE_ANCHOR_BOTTOM);
        const QLabel* label = bubble->m_content;
        // The expected top is worked out from the bottom in unscaled units. With m_top 100 and a
        // label 60 high at factor 1, n is 424 - 100 - 60 + 1 = 265; a label 80 high gives 245, so
        // extra text moves the top up. At factor 2 the first label is 120 pixels high, n is again
        // 265 and the label sits at y = 530.
        const int n = static_cast<int>((424 - bubble->m_top) - label->height() / factor + 1);
        EXPECT_EQ(label->pos(),
                  QPoint(static_cast<int>(bubble->m_left * factor), static_cast<int>(factor * n)));
        EXPECT_GT(label->height(), Scaled(20)) << "its text laid out";
    }
}

TEST_F(TutorialTest, ClosingStoresWhetherItShowsAgain)
{
    // Leaves the first page, so the later check that showing starts at page 0 means something.
    QTest::mouseClick(Button("Next"), Qt::LeftButton);
    QTest::mouseClick(Button("Next"), Qt::LeftButton);
    // Stores the opposite of the expected result first. The "1" read back below can then only come
    // from closing the overlay.
    SystemSettings::setGeneralOption([] {
        GeneralOptions options;
        options.show_tutorial = false;
        return options;
    }());
    QTest::mouseClick(Button("Close"), Qt::LeftButton);
    EXPECT_FALSE(overlay->isVisible());
    ASSERT_TRUE(dvtest::WaitFor([&] { return StoredShow(); })) << "not ticked: shown again";

    overlay->show();
    EXPECT_EQ(overlay->panel()->currentPage(), 0) << "each show starts at page 1";
    EXPECT_FALSE(Button("Previous")->isEnabled());
    auto* box = overlay->findChild<QCheckBox*>();
    EXPECT_FALSE(box->isChecked());
    // A check box reacts only over its indicator and text, and the middle of a wide one may lie
    // outside both, so the click goes to the left edge at half height.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
    ASSERT_TRUE(box->isChecked());
    QTest::mouseClick(Button("Close"), Qt::LeftButton);
    ASSERT_TRUE(dvtest::WaitFor([&] { return StoredValue("show_tutorial") == "0"; }));
    // The settings held in this process must agree with the value in the database.
    EXPECT_FALSE(SystemSettings::getGeneralOption().show_tutorial);
}

TEST_F(TutorialTest, TheLinkGoesToTheDesktopsUrlHandler)
{
    UrlRecorder browser;
    // The handler is registered for the whole process and refers to a local object, so it is
    // removed right after the click, before an assertion can leave the test.
    QDesktopServices::setUrlHandler("https", &browser, "open");
    QLabel* link = nullptr;
    for (QLabel* label : overlay->findChildren<QLabel*>())
        if (label->text().contains("Online tutorials"))
            link = label;
    ASSERT_NE(link, nullptr);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->width() / 2, link->height() / 2));
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(browser.urls.size(), 1);
    const QUrl url = browser.urls.front();
    // The address is compared without its query and fragment, which the next two checks cover
    // separately.
    EXPECT_EQ(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment), TutorialPanel::knowledgeBaseAddress());
    EXPECT_EQ(url.query(), "query=Driftvale&category=All&orderby=rank&page=1");
    EXPECT_EQ(url.fragment(), "tab_search");
    EXPECT_TRUE(overlay->isVisible()) << "the overlay stays";

    // The address can be replaced at run time, and the link must be built from the new one with
    // the same query appended.
    TutorialPanel::setKnowledgeBaseAddress("https://help.example.org/kb");
    EXPECT_TRUE(TutorialPanel::tutorialUrl().startsWith("https://help.example.org/kb?query=Driftvale"));
    // The address is static and outlives this test, so it must not be left at the example value
    // for tests that run later.
    TutorialPanel::setKnowledgeBaseAddress("https://kb.quillmar.example/search");
}

} // namespace

#include "tutorial-test.moc"
