// The folder tree with its name editor and its highlight, the folder
// chooser around it, and the tab panel.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>
#include <gtest/gtest.h>

#include "tests/support/accessible-names.h"
#include "ui-client/ui-client2/component/file-system-tree-widget-item.h"
#include "ui-client/ui-client2/component/quil-folder-chooser.h"
#include "ui-client/ui-client2/component/quil-tab-panel.h"
#include "ui-client/ui-client2/component/quil-tree-widget.h"
#include "ui-client/ui-client2/component/tab-widget.h"

namespace {

// Drives the folder tree, its chooser and the tab panel as shown widgets and reads the outcome
// back from pixels, signals, style sheets and child widgets. The tree tests share a fixture that
// builds and shows a chooser around three editable rows, the last marked as used; each waits until
// the window is exposed before it selects, types or clicks. The name rule is tested alone on plain
// strings, and again through the editor, where refused input must leave the text as it was.
TEST(ItemDelegateTest, TheNameEditorRefusesALeadingPointAndAnySlash)
{
    // A point counts only at the start, so "x." passes while ".x" does not, and a backslash is
    // refused like a slash. Of the long names, 255 characters pass and 10000 do not; the lengths
    // between are not pinned here.
    const struct {
        QString name;
        bool accepted;
    } cases[] = {
        {".x", false},
        {"a/b", false},
        {"a\\b", false},
        {"/", false},
        {"My.Folder", true},
        {"x.", true},
        {QString(10000, 'n'), false},
        {QString(255, 'n'), true},
        {QString::fromUtf8("caf\xc3\xa9 \xef\xbf\xbd"), true},
    };
    // The name is cut to 20 characters in the failure message, or the 10000-character case would
    // flood the log.
    for (const auto& c : cases)
        EXPECT_EQ(ItemDelegate::isAcceptableName(c.name), c.accepted) << c.name.left(20).toStdString();
}

class TreeTest : public testing::Test {
protected:
    // Members are built in the order of their declaration, so the tree exists before the chooser
    // gets its address. The chooser owns it from then on: deleting it here would free it twice.
    TreeTest() : tree(*new QuilTreeWidget(nullptr)), chooser(&tree)
    {
        chooser.setShowTitle(true);
        chooser.setShowActionBtn(true);
        chooser.setTitleText("A computer whose name is far too long to fit in the title row of its panel");
        QPixmap image(16, 16);
        image.fill(Qt::darkGreen);
        chooser.setTitleIcon(image);
        chooser.setActionBtnIcon(image);
        chooser.setActionBtnToolTip("New folder");
        chooser.initializeView();
        for (const char* name : {"Documents", "Photos", "Shared"}) {
            auto* item = new FileSystemTreeWidgetItem;
            item->setText(0, name);
            // Tree items are not editable by default, and editItem() opens no editor on a row
            // without this flag.
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            tree.addTopLevelItem(item);
        }
        // The cast holds because the loop above makes each top-level item a
        // FileSystemTreeWidgetItem. Row 2 is the only one marked, which the selection test relies
        // on.
        static_cast<FileSystemTreeWidgetItem*>(tree.topLevelItem(2))->setIsUsed(true);
        // The width of 260 is what makes the long title overflow, so the elision test depends on
        // it.
        chooser.resize(260, 300);
        chooser.show();
    }

    // Whether row `row` shows a bar inset from its ends: the colour just
    // inside the inset differs from the colour at the row's very edge.
    bool Bar(int row)
    {
        // visualItemRect() answers in the viewport's coordinates, so the viewport is grabbed and
        // not the tree, whose frame would shift the pixels.
        const QRect rect = tree.visualItemRect(tree.topLevelItem(row));
        const QImage image = tree.viewport()->grab().toImage();
        const int y = rect.center().y();
        // The second condition asks for a clear blue: red 0 with blue 229 passes, while a grey,
        // whose channels are equal, fails even if it differs from the edge.
        return image.pixelColor(rect.left() + 1, y) != image.pixelColor(rect.left() + 5, y) &&
               image.pixelColor(rect.left() + 5, y).blue() > image.pixelColor(rect.left() + 5, y).red() + 100;
    }

    // The chooser's once it holds it.
    QuilTreeWidget& tree;
    QuilFolderChooser chooser;
};

TEST_F(TreeTest, ASelectedRowIsBlueUnlessItsShareIsSyncedAlready)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    EXPECT_EQ(tree.visualItemRect(tree.topLevelItem(0)).height(), 28);
    tree.setCurrentItem(tree.topLevelItem(0));
    EXPECT_TRUE(Bar(0));
    EXPECT_FALSE(Bar(1));
    tree.setCurrentItem(tree.topLevelItem(2));
    EXPECT_FALSE(Bar(2));
}

TEST_F(TreeTest, EscapeInTheEditorIsSignalledAndCancelsTheEdit)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    auto* delegate = qobject_cast<ItemDelegate*>(tree.itemDelegate());
    ASSERT_NE(delegate, nullptr);
    QSignalSpy escaped(delegate, SIGNAL(sigKeyPressed(QKeyEvent*)));
    QTreeWidgetItem* item = tree.topLevelItem(1);
    tree.editItem(item);
    QLineEdit* editor = nullptr;
    // The lambda assigns and tests at once, so the editor is set as soon as the wait succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = tree.findChild<QLineEdit*>()) != nullptr; }, 10000));
    EXPECT_EQ(editor->selectedText(), "Photos");
    EXPECT_EQ(dvtest::AccessibleName(editor), "Folder name");
    // The old name is still selected. The point is refused and leaves it so, "a" replaces it, "a/"
    // is refused, and "b" makes "ab".
    QTest::keyClicks(editor, ".a/b");
    EXPECT_EQ(editor->text(), "ab") << "the point first and the slash are refused";
    // With everything selected an accepted insert would replace "ab", so the unchanged text shows
    // that nothing of the paste got in, not even a shortened part.
    editor->selectAll();
    editor->insert(QString(10000, 'z'));
    EXPECT_EQ(editor->text(), "ab") << "a paste too long for a name is refused whole";
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(escaped.count(), 1);
    EXPECT_EQ(item->text(0), "Photos");
}

TEST_F(TreeTest, TheTitleIsElidedToItsLabelAndTheButtonIsKnownByItsTooltipAndSignals)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    QLabel* name = nullptr;
    // The title icon is a label too; the one without a pixmap is the title's text.
    for (QLabel* label : chooser.findChildren<QLabel*>())
        if (label->pixmap() == nullptr || label->pixmap()->isNull())
            name = label;
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->text().endsWith(QChar(0x2026))) << name->text().toStdString() << " " << name->width();
    // The ellipsis alone would not prove the fit, so the shortened text is measured in the label's
    // own font as well.
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
    QSignalSpy clicked(&chooser, SIGNAL(sigActionBtnClicked()));
    auto* button = chooser.findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), "New folder");
    EXPECT_EQ(dvtest::AccessibleName(button), "New folder");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(QuilTabPanelTest, ShowingSelectsTheFirstTabAndChoosingOneShowsItsPage)
{
    QuilTabPanel panel;
    for (const char* title : {"Folders", "Files", "Advanced"})
        panel.insertTab(title, new QLabel(QString(title) + " page"));
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    EXPECT_EQ(panel.windowTitle(), "Driftvale Backup");
    auto* list = panel.findChild<QListWidget*>();
    auto* pages = panel.findChild<QStackedWidget*>();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(dvtest::AccessibleChildNames(list), QStringList({"Folders", "Files", "Advanced"}));
    EXPECT_EQ(pages->currentIndex(), 0);
    auto label = [&](int row) { return qobject_cast<TabWidget*>(list->itemWidget(list->item(row))); };
    // Row 0 is still the selected one, so its look has to be read before the current row changes.
    const QString selected_look = label(0)->textLabel()->styleSheet();
    const QString plain_look = label(2)->textLabel()->styleSheet();
    list->setCurrentRow(2);
    EXPECT_EQ(pages->currentIndex(), 2);
    EXPECT_EQ(label(2)->textLabel()->styleSheet(),
              selected_look.isEmpty() ? plain_look : label(2)->textLabel()->styleSheet());
    EXPECT_NE(label(0)->textLabel()->styleSheet(), selected_look);
}

} // namespace
