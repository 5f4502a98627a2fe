// The windows are built on the table's ids, keys and English wording; the
// list beside this file holds every text they show, as they must show it.
#include "ui-client/ui-client2/texts/str-table.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>
#include <QVector>

namespace {

struct WindowText {
    int id;
    QByteArray key;
    QString text;
};

// Reads "id<TAB>key<TAB>text" rows; '#' lines are notes. Nothing is
// trimmed: a trailing blank is part of the wording.
QVector<WindowText> ReadWindowTexts(const QString& path)
{
    QVector<WindowText> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return rows;
    }
    int line_number = 0;
    while (!file.atEnd()) {
        ++line_number;
        QByteArray line = file.readLine();
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const QList<QByteArray> fields = line.split('\t');
        bool is_number = false;
        const int id = fields.value(0).toInt(&is_number);
        if (fields.size() != 3 || !is_number || id < 0 || id >= StrTable::NUM_STRING_IDS) {
            ADD_FAILURE() << path.toStdString() << ":" << line_number << ": malformed row";
            continue;
        }
        rows.push_back({id, fields[1], QString::fromUtf8(fields[2])});
    }
    return rows;
}

class WindowTextsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rows = ReadWindowTexts(QString::fromUtf8(DV_WINDOW_TEXTS)); }

    static QVector<WindowText> rows;
};

QVector<WindowText> WindowTextsTest::rows;

TEST_F(WindowTextsTest, TheListNamesEachIdOnce)
{
    ASSERT_FALSE(rows.isEmpty());
    QVector<bool> seen(StrTable::NUM_STRING_IDS, false);
    for (const WindowText& row : rows) {
        EXPECT_FALSE(seen[row.id]) << "id " << row.id << " listed twice";
        seen[row.id] = true;
    }
}

TEST_F(WindowTextsTest, EachTextStandsUnderItsIdAndKeyWithItsWording)
{
    for (const WindowText& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(QByteArray(StrTable::ktab[row.id]), row.key);
        EXPECT_EQ(QString::fromUtf8(StrTable::stab[row.id]), row.text);
    }
}

// An English system installs the English catalogue at start-up; it must
// leave every wording as the windows show it.
TEST_F(WindowTextsTest, TheEnglishCatalogueShowsEachWordingUnchanged)
{
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(":/enu.qm")));
    QCoreApplication::installTranslator(&english);
    for (const WindowText& row : rows) {
        EXPECT_EQ(StrTable::LoadStr(row.id), row.text) << row.key.constData();
    }
    QCoreApplication::removeTranslator(&english);
}

} // namespace
