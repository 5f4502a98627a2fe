/*
 * Drives the panel that holds a file size limit and a list of blocked name patterns through its
 * own widgets, as a user would. Fields and the add button are found by their accessible names, so
 * these must match the string table. reload() fills in stored values silently, while typing,
 * adding and deleting each emit sigFilterChanged, which the fixture's spy counts. The getters then
 * tell what the panel would hand on.
 */
#include "ui-client/ui-client2/selective_sync/file-based-panel.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

class FileBasedPanelTest : public ::testing::Test {
protected:
    QLineEdit* SizeField() { return Field(StrTable::file_max_size_label); }
    QLineEdit* PatternField() { return Field(StrTable::block_file_name_tool_tip); }
    // Returns null if no field carries the name.
    QLineEdit* Field(int text)
    {
        for (QLineEdit* edit : m_panel.findChildren<QLineEdit*>()) {
            if (edit->accessibleName() == StrTable::LoadStr(text))
                return edit;
        }
        return nullptr;
    }
    QTableWidget* Table() { return m_panel.findChild<QTableWidget*>(); }
    QStringList Rows()
    {
        QStringList rows;
        for (int row = 0; row < Table()->rowCount(); ++row)
            rows << Table()->item(row, 0)->text();
        return rows;
    }
    void Add(const QString& pattern)
    {
        // setText() puts the pattern in whole, past any validator that would refuse single keys,
        // so the add step has to judge it by itself.
        PatternField()->setText(pattern);
        for (QPushButton* button : m_panel.findChildren<QPushButton*>()) {
            if (button->accessibleName() == StrTable::LoadStr(StrTable::session_add_btn))
                QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    void Delete(int row)
    {
        auto* button = Table()->cellWidget(row, 0)->findChild<QPushButton*>();
        ASSERT_NE(nullptr, button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    FileBasedPanel m_panel;
    // Declared after the panel because the spy connects to it while being constructed.
    QSignalSpy m_changed{&m_panel, &FileBasedPanel::sigFilterChanged};
};

TEST_F(FileBasedPanelTest, ReloadShowsTheValuesSortedWithoutCountingAsAChange)
{
    m_panel.reload(0, {"temp*", "*.iso", "Zed", "apple"});
    EXPECT_EQ("0", SizeField()->text());
    // The order goes by character code, not by alphabet: "*" comes before capitals and capitals
    // before small letters, so "Zed" precedes "apple".
    EXPECT_EQ((QStringList{"*.iso", "Zed", "apple", "temp*"}), Rows());
    EXPECT_EQ("*.iso", Table()->item(0, 0)->toolTip());
    EXPECT_EQ(0, m_changed.count());
    EXPECT_EQ(settings::Scaled(28), Table()->horizontalHeader()->height());
}

TEST_F(FileBasedPanelTest, SizeFieldTakesWholeMegabytesUpToTheLimit)
{
    SizeField()->clear();
    EXPECT_EQ(0u, m_panel.getFileSizeLineFromEdit());
    QTest::keyClicks(SizeField(), "100");
    EXPECT_EQ(100u, m_panel.getFileSizeLineFromEdit());
    // Each accepted key counts as one change, and the clear() before them adds none.
    EXPECT_EQ(3, m_changed.count());
    SizeField()->clear();
    QTest::keyClicks(SizeField(), "102400000");
    // Eight digits give 10240000, the limit; a ninth would exceed it.
    EXPECT_EQ(10240000u, m_panel.getFileSizeLineFromEdit()) << "the last digit is refused";
    SizeField()->clear();
    QTest::keyClicks(SizeField(), "-5x");
    // The minus sign and the letter are refused one by one, and the digit between them is kept.
    EXPECT_EQ(5u, m_panel.getFileSizeLineFromEdit());
}

TEST_F(FileBasedPanelTest, AddRefusesDuplicatesAndNamesNoFile)
{
    m_panel.reload(0, {"*.iso"});
    struct Case {
        QString typed;
        QString field_after;
        int changes;
    } const cases[] = {
        {"*.iso", "*.iso", 0}, // already listed: nothing, the text stays
        {"*.", "", 0},         {"*", "", 0}, {"temp*", "", 1}, {"", "", 0},
    };
    // The cases share one panel, so "temp*" stays listed, while the spy is cleared to count each
    // case alone. A pattern that is not taken still empties the field, except for a duplicate.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        m_changed.clear();
        Add(c.typed);
        EXPECT_EQ(c.field_after, PatternField()->text());
        EXPECT_EQ(c.changes, m_changed.count());
    }
    EXPECT_EQ((std::set<QString>{"*.iso", "temp*"}), m_panel.getBlockFileNameList());
}

TEST_F(FileBasedPanelTest, PatternFieldRefusesWhatNoFileNameHolds)
{
    QTest::keyClicks(PatternField(), "a/b:c?d*e*f");
    // "/", ":" and "?" are dropped as they are typed. After the "*" behind d, the keys e, "*" and
    // f are all refused.
    EXPECT_EQ("abcd*", PatternField()->text()); // nothing may follow the final "*"
}

TEST_F(FileBasedPanelTest, DeleteRemovesExactlyItsRowAfterEarlierDeletes)
{
    m_panel.reload(5, {"a", "b", "c", "d"});
    Delete(1);
    EXPECT_EQ((QStringList{"a", "c", "d"}), Rows());
    // Row d was loaded at index 3 and now sits at 2. A button that remembered its first index
    // would miss it.
    Delete(2);
    EXPECT_EQ((QStringList{"a", "c"}), Rows());
    EXPECT_EQ(2, m_changed.count());
    EXPECT_EQ((std::set<QString>{"a", "c"}), m_panel.getBlockFileNameList());
}

} // namespace
