// What holds on every screen: sizes follow the factor and the ratio, the
// right files are read, the copies and the style sheets work from a root
// whose path holds a blank.

#include <climits>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/support/table-images.h"
#include "tests/ui-client/ui-client2/style/style-fixture.h"
#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

using namespace stylefixture;

TEST(DpiInfo, FactorsAreTheDesktopsOfThisRun)
{
    EXPECT_DOUBLE_EQ(Dpi().getDPI(), kFactor);
    EXPECT_DOUBLE_EQ(Dpi().getDPR(), kRatio);
    // Images are made in device pixels, so the two multiply: a factor of 1.25 on a screen with
    // ratio 2 gives 2.5.
    EXPECT_DOUBLE_EQ(GetImageScaleRatio(), kFactor * kRatio);
}

TEST(DpiInfo, EveryNumberedImageIsReadFromItsFileAtItsScaledSize)
{
    int numbered = 0;
    for (const dvtest::TableImage& row : dvtest::ReadImageTable()) {
        // Rows with a negative id belong to no numbered image, and the file of another aspect
        // ratio has a test of its own below.
        if (row.id < 0 || row.file == kOtherAspectFile)
            continue;
        ++numbered;
        const QPixmap pixmap = Dpi().getScaledPixmap(row.id);
        // Each side is rounded on its own, so the aspect ratio can hold a
        // side one pixel under the scaled box (34 x 24 at 1.25: 42 x 30).
        const QSize size = row.size.scaled(ScaledImageSize(row.size), Qt::KeepAspectRatio);
        ASSERT_EQ(pixmap.size(), size) << row.id << " " << row.file.toStdString();
        EXPECT_EQ(pixmap.devicePixelRatio(), kRatio) << row.id;
        // The size alone would not show a mix-up of two files of equal size; the colour in the
        // middle tells which one was read.
        EXPECT_TRUE(
            Alike(pixmap.toImage().pixelColor(size.width() / 2, size.height() / 2), MiddleColour(row.file)))
            << row.id << " " << row.file.toStdString();
    }
    // Every number but SHADOW_CATEGORY, the one with other stand-in sizes
    // left out.
    EXPECT_EQ(numbered, DPIinfo::TUTORIAL_BG_LEFT + 1 - 2);
}

// The sizes are written down per screen instead of computed, so a change in rounding shows up here
// even if ScaledImageSize changed along with it.
TEST(DpiInfo, ImagesRoundAndCopiesAreCutToTheScreensSizes)
{
    EXPECT_EQ(Dpi().getScaledPixmap(DPIinfo::BT_ICON_CREATE).size(), kScreenSizes.create_icon);
    EXPECT_EQ(Dpi().getScaledPixmap(DPIinfo::ICON_BH_CLICK).size(), kScreenSizes.bh_icon);
    EXPECT_EQ(Dpi().getFileTypePixmap("txt").size(), kScreenSizes.file_type_icon);
    struct Case {
        const char* copy;
        QSize size;
    };
    for (const Case& c : {Case{"tmp_tab.png", kScreenSizes.tab}, Case{"tmp_bg_title.png", kScreenSizes.title},
                          Case{"tmp_bg_dashed.png", kScreenSizes.dashed},
                          Case{"tmp_bg_tray_footer.png", kScreenSizes.tray_footer}})
        EXPECT_EQ(QImage(DPIinfo::copiesFolder() + c.copy).size(), c.size) << c.copy;
}

TEST(DpiInfo, NumbersWithoutAnImageGiveANullPixmap)
{
    // The test takes a number inside the range that has no image, the nearest ones outside it and
    // the two extremes of int, where arithmetic on the number before the range check could
    // overflow.
    for (int id : {int(DPIinfo::SHADOW_CATEGORY), -1, DPIinfo::TUTORIAL_BG_LEFT + 1, INT_MIN, INT_MAX})
        EXPECT_TRUE(Dpi().getScaledPixmap(id).isNull()) << id;
}

// Covers two ways to fail: bt_pause.png is there but empty, txt.png is missing altogether. Both
// are read when asked for, so a pixmap kept from an earlier call would make this fail.
TEST(DpiInfo, AFileThatCannotBeReadGivesANullPixmap)
{
    const QString folder = DPIinfo::imagesFolder();
    for (const char* file : {"bt_pause.png", "txt.png"})
        ASSERT_TRUE(QFile::rename(folder + file, folder + file + ".away")) << file;
    QFile(folder + "bt_pause.png").open(QIODevice::WriteOnly); // empty, so unreadable
    EXPECT_TRUE(Dpi().getScaledPixmap(DPIinfo::BT_PAUSE).isNull());
    EXPECT_TRUE(Dpi().getFileTypePixmap("TXT").isNull());
    // The empty file has to go first, because QFile::rename doesn't replace an existing file. The
    // images are put back since the other tests read from the same folder.
    QFile::remove(folder + "bt_pause.png");
    for (const char* file : {"bt_pause.png", "txt.png"})
        QFile::rename(folder + file + ".away", folder + file);
}

// The image behind this number is twice as wide as it is high. It fills the width of the square
// box and about half its height: at a scale of 1.25 the box is 75 x 75 and the height near 37.5,
// hence the tolerance of one pixel.
TEST(DpiInfo, AnImageOfAnotherAspectRatioKeepsItsOwnInsideTheScaledSize)
{
    const QPixmap pixmap = Dpi().getScaledPixmap(DPIinfo::WIZARD_TREE_SYNC_ICON);
    const QSize box = ScaledImageSize({60, 60});
    EXPECT_EQ(pixmap.width(), box.width());
    EXPECT_NEAR(pixmap.height(), box.height() / 2.0, 1.0);
}

struct CopyCase {
    const char* source;
    QSize base;
};

const CopyCase kCopies[] = {
    {"tab.png", {16, 10}},           {"tab2.png", {16, 10}},          {"bt_gray_click.png", {8, 40}},
    {"bt_gray_normal.png", {8, 40}}, {"shadow_category.png", {4, 8}}, {"tree_arrow1-1.png", {16, 16}},
    {"tree_arrow1-2.png", {16, 16}}, {"tree_arrow2-1.png", {16, 16}}, {"tree_arrow2-2.png", {16, 16}},
    {"bg_title.png", {10, 30}},      {"bg_dashed.png", {6, 1}},       {"bg_tray_footer.png", {8, 36}},
};

QString CopyPath(const char* source)
{
    return DPIinfo::copiesFolder() + "tmp_" + source;
}

TEST(DpiInfo, CopiesAreTheirBaseSizeTimesTheFactorCutDownWhateverTheRatio)
{
    // Called for its effect: the copies are on disk once the object exists.
    Dpi();
    EXPECT_EQ(DPIinfo::copiesFolder(), Root() + "/data/tmp_images/");
    for (const CopyCase& copy : kCopies) {
        const QImage image(CopyPath(copy.source), "PNG");
        ASSERT_FALSE(image.isNull()) << copy.source;
        // The cast drops the fraction, so 10 x 30 at 1.25 gives 12 x 37 and not 13 x 38. The
        // screen's ratio plays no part here, unlike in the sizes of the pixmaps.
        const QSize expected(static_cast<int>(copy.base.width() * kFactor),
                             static_cast<int>(copy.base.height() * kFactor));
        EXPECT_EQ(image.size(), expected) << copy.source;
        // In a copy with a side under 8 pixels, such as the dashed line of height 1, there is too
        // little around the middle for a clear colour, so its size has to do.
        if (qMin(expected.width(), expected.height()) >= 8) {
            EXPECT_TRUE(Alike(image.pixelColor(expected.width() / 2, expected.height() / 2),
                              MiddleColour(copy.source)))
                << copy.source;
        }
    }
}

// A missing source doesn't stop the start; the copy is there with 0 bytes, so a check for
// existence is not enough to know that it can be drawn.
TEST(DpiInfo, ACopyWhoseSourceIsMissingIsLeftEmpty)
{
    Dpi();
    const QFileInfo copy(CopyPath(kMissingCopySource));
    EXPECT_TRUE(copy.exists());
    EXPECT_EQ(copy.size(), 0);
}

struct FileTypeCase {
    const char* extension;
    const char* icon;
};

// Case does not matter; an extension of two groups keeps the later one;
// the ends of the long lists are found; the rest is "xxx.png".
const FileTypeCase kFileTypes[] = {
    {"jpg", "jpg.png"},  {"JPG", "jpg.png"},    {"Jpg", "jpg.png"},  {"ac3", "mp3.png"},
    {"zip", "zip.png"},  {"ZIP", "zip.png"},    {"gz", "tar.png"},   {"bmp", "bmp.png"},
    {"x3f", "bmp.png"},  {"dvr-ms", "avi.png"}, {"webm", "avi.png"}, {"cxx", "js.png"},
    {"maf", "acc.png"},  {"wma", "wma.png"},    {"", "xxx.png"},     {"abc", "xxx.png"},
    {"jpg ", "xxx.png"}, {"tar.gz", "xxx.png"},
};

// The extension is matched as a whole, with neither blanks removed nor dots split: "jpg " and
// "tar.gz" get the default icon although "jpg" and "gz" are known.
TEST(DpiInfo, FileTypeIconsGoByExtensionWithoutRegardToCase)
{
    for (const FileTypeCase& type : kFileTypes)
        EXPECT_EQ(Dpi().getFileTypeImageName(type.extension), type.icon) << '"' << type.extension << '"';
}

TEST(DpiInfo, AFileTypeIconIsReadFromItsFileInDevicePixels)
{
    for (const FileTypeCase& type : {FileTypeCase{"JPG", "jpg.png"}, FileTypeCase{"abc", "xxx.png"}}) {
        const QPixmap pixmap = Dpi().getFileTypePixmap(type.extension);
        const QSize size = ScaledImageSize({32, 32});
        ASSERT_EQ(pixmap.size(), size) << type.extension;
        // The size is already in device pixels, but the pixmap keeps the ratio 1.0, whereas the
        // numbered images carry the screen's ratio.
        EXPECT_EQ(pixmap.devicePixelRatio(), 1.0);
        EXPECT_TRUE(
            Alike(pixmap.toImage().pixelColor(size.width() / 2, size.height() / 2), MiddleColour(type.icon)))
            << type.extension;
    }
}

TEST(DpiInfo, NumbersWithoutASheetGiveAnEmptyOne)
{
    // The two wizard buttons lie inside the range of sheet numbers and still have none, so the
    // range alone doesn't decide. The loop below shows that they are the sole gaps from CHECK_BOX
    // to BH_LIST.
    for (int id : {int(DPIinfo::WIZARD_APPLY_BUTTON), int(DPIinfo::WIZARD_CANCEL_BUTTON), -1,
                   DPIinfo::BH_LIST + 1, INT_MIN})
        EXPECT_EQ(Dpi().getOrigStyleSheet(id, 0), QString()) << id;
    EXPECT_EQ(Dpi().getScaledStyleSheet(QString()), QString());
    for (int id = DPIinfo::CHECK_BOX; id <= DPIinfo::BH_LIST; ++id) {
        if (id != DPIinfo::WIZARD_APPLY_BUTTON && id != DPIinfo::WIZARD_CANCEL_BUTTON) {
            EXPECT_FALSE(Dpi().getOrigStyleSheet(id, 0).isEmpty()) << id;
        }
    }
}

// A value is scaled when a number stands right before a lower-case px. A blank between them, a
// capital letter or a missing number leaves the text as it is, and so do the digits in a file name
// such as arrow2-1.png.
TEST(DpiInfo, TextWithoutPixelValuesIsNotScaled)
{
    for (const char* text :
         {"color: #1687D9;", "url(tmp_tree_arrow2-1.png)", "x1: 0, y1: 0", "12 px", "PX 3Px", "px"})
        EXPECT_EQ(Dpi().getScaledStyleSheet(text), text);
}

// Qt reports a sheet it cannot parse, or a property it does not know, as
// a warning when the sheet is applied.
QStringList g_warnings;

// Qt takes a plain function as its message handler, with no room for a captured list, so the
// warnings go into a global one.
void RecordWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << message;
}

TEST(DpiInfo, EverySheetParsesOnTheWidgetsItStyles)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* tree = new QTreeWidget;
    // A parent with a child gives the tree a branch, so the rules for its arrows have something to
    // apply to.
    new QTreeWidgetItem(new QTreeWidgetItem(tree, {"share"}), {"folder"});
    auto* table = new QTableWidget(2, 2);
    auto* menu_button = new QPushButton("menu");
    menu_button->setMenu(new QMenu(menu_button));
    auto* combo = new QComboBox;
    combo->addItems({"a", "b"});
    for (QWidget* child : std::initializer_list<QWidget*>{
             new QCheckBox("check"), new QRadioButton("radio"), new QListWidget, combo,
             new QPushButton("push"), new QToolButton, menu_button, tree, table, new QLabel("label"),
             new QScrollBar(Qt::Vertical), new QScrollBar(Qt::Horizontal), new QProgressBar})
        layout->addWidget(child);
    window.show();
    // Called before the handler is installed, so a warning given while the object is made is not
    // blamed on the first sheet.
    Dpi();

    const QtMessageHandler previous = qInstallMessageHandler(RecordWarning);
    for (int id = DPIinfo::CHECK_BOX; id <= DPIinfo::BH_LIST; ++id) {
        g_warnings.clear();
        window.setStyleSheet(Dpi().getScaledStyleSheet(Dpi().getOrigStyleSheet(id, 4)));
        // Drawing the window applies the sheet to its widgets at once, so the warnings are in
        // before they are checked.
        window.grab();
        EXPECT_TRUE(g_warnings.isEmpty()) << id << ": " << g_warnings.join("\n").toStdString();
    }
    // The handler belongs to the whole process and would go on collecting during later tests. The
    // checks above don't leave the function, so this line is reached even when one fails.
    qInstallMessageHandler(previous);
}

TEST(DpiInfo, SheetsNameTheCopiesByPathsThatExist)
{
    struct Case {
        int id;
        QStringList copies;
    };
    const Case cases[] = {
        {DPIinfo::TAB_WIDGET, {"tmp_tab2.png", "tmp_tab.png"}},
        {DPIinfo::CONTROL_LIST_WIDGET, {"tmp_shadow_category.png"}},
        {DPIinfo::WIZARD_TREE_WIDGET,
         {"tmp_tree_arrow2-2.png", "tmp_tree_arrow2-1.png", "tmp_tree_arrow1-2.png",
          "tmp_tree_arrow1-1.png"}},
        {DPIinfo::WIZARD_TREE_TITLE, {"tmp_bg_title.png"}},
        {DPIinfo::TRAY_FOOT, {"tmp_bg_tray_footer.png"}},
    };
    for (const Case& sheet : cases) {
        const QString text = Dpi().getScaledStyleSheet(Dpi().getOrigStyleSheet(sheet.id, 0));
        for (const QString& copy : sheet.copies) {
            const QString path = DPIinfo::copiesFolder() + copy;
            // The sheet must name the copy by its full path, as a bare file name would be looked
            // up from the working directory.
            EXPECT_TRUE(text.contains("url(" + path + ")")) << sheet.id << ": " << text.toStdString();
            // A copy whose source is missing exists with 0 bytes, so the size is checked and not
            // just the presence.
            EXPECT_TRUE(QFileInfo(path).size() > 0) << path.toStdString();
        }
    }
}

TEST(DpiInfo, EveryCompiledInImageASheetNamesIsThere)
{
    // Captures the path from ":/images/" up to the closing bracket; copies on disk have no such
    // prefix and are passed over.
    static const QRegularExpression resource("url\\((:/images/[^)]+)\\)");
    int named = 0;
    for (int id = DPIinfo::CHECK_BOX; id <= DPIinfo::BH_LIST; ++id) {
        // Counts each mention and not each different file. The fixed total of 27 below also keeps
        // the test from passing when the pattern finds nothing.
        for (auto matches = resource.globalMatch(Dpi().getOrigStyleSheet(id, 0)); matches.hasNext();
             ++named) {
            const QString path = matches.next().captured(1);
            EXPECT_FALSE(QImage(path).isNull()) << id << ": " << path.toStdString();
        }
    }
    // Six states of the check box and the radio button, four of the share
    // list's check box, four of each drop-down button, three of the date's.
    EXPECT_EQ(named, 6 + 4 + 6 + 4 + 3 + 4);
}

TEST(DpiInfo, ACopyNamedByASheetIsDrawnFromARootWithABlankInItsPath)
{
    // The test says nothing about blanks unless the root really has one.
    ASSERT_TRUE(Root().contains(' '));
    QWidget title;
    // The sheet picks its widget by this object name, and the attribute below lets a plain widget
    // paint a background from a sheet.
    title.setObjectName("MENUFOOTBAR");
    title.setAttribute(Qt::WA_StyledBackground);
    title.setStyleSheet(Dpi().getScaledStyleSheet(Dpi().getOrigStyleSheet(DPIinfo::TRAY_FOOT, 0)));
    title.resize(100, 100);
    const QImage shown = title.grab().toImage();
    const QSize copy(static_cast<int>(8 * kFactor), static_cast<int>(36 * kFactor));
    // The grabbed image is in device pixels, the copy's size in logical ones. At factor 1.25 the
    // copy is 10 x 45 with its middle at (5, 22), which at ratio 2 is the pixel (10, 44). This
    // relies on the copy being drawn from the top left corner.
    const QPoint middle(qRound(copy.width() / 2 * kRatio), qRound(copy.height() / 2 * kRatio));
    EXPECT_TRUE(Alike(shown.pixelColor(middle), MiddleColour("bg_tray_footer.png")))
        << shown.pixelColor(middle).name().toStdString();
}

} // namespace
