#pragma once

#include <QColor>
#include <QSize>
#include <QString>

#include "tests/support/table-images.h"
#include "ui-client/ui-client2/style/dpi-info.h"

// The screen each test program of the style library runs on, set by its
// build (DV_SCREEN_DPI, DV_SCREEN_RATIO), and the install root its main
// prepares before the first DPIinfo call.
namespace stylefixture {

inline constexpr double kFactor = DV_SCREEN_DPI / 96.0;
inline constexpr double kRatio = DV_SCREEN_RATIO;

inline DPIinfo& Dpi()
{
    return DPIinfo::getInstance();
}

// The root's stand-ins are the table's sizes but for these two: a source of
// another aspect ratio than its entry, and a copy source left out.
inline const char kOtherAspectFile[] = "link.png"; // image 44, 60 x 60 in the table
inline constexpr QSize kOtherAspectSize{60, 30};
inline const char kMissingCopySource[] = "bt_gray_hover.png";
// And one holds a BMP under its PNG name.
inline const char kOtherFormatFile[] = "bt_del.png"; // image 21

// What this screen makes of a few base sizes, in device pixels: images 4
// (22 x 22) and 0 (24 x 24), the file-type icon (32 x 32) and the copies of
// "tab.png" (16 x 10), "bg_title.png" (10 x 30), "bg_dashed.png" (6 x 1) and
// "bg_tray_footer.png" (8 x 36). Each screen's test file gives them.
struct ScreenSizes {
    QSize create_icon;
    QSize bh_icon;
    QSize file_type_icon;
    QSize tab;
    QSize title;
    QSize dashed;
    QSize tray_footer;
};
extern const ScreenSizes kScreenSizes;

// The install root, whose path holds a blank and brackets.
const QString& Root();

// size times the DPI factor and then the pixel ratio, each step rounded.
inline QSize ScaledImageSize(QSize base)
{
    const QSize logical(qRound(base.width() * kFactor), qRound(base.height() * kFactor));
    return QSize(qRound(logical.width() * kRatio), qRound(logical.height() * kRatio));
}

// Whether two colours are alike, allowing for smooth scaling.
inline bool Alike(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) <= 12 && qAbs(a.green() - b.green()) <= 12 &&
           qAbs(a.blue() - b.blue()) <= 12;
}

// The colour in the middle of a stand-in (its circle).
inline QColor MiddleColour(const QString& file)
{
    return dvtest::StandInColour(file).lighter(130);
}

} // namespace stylefixture
