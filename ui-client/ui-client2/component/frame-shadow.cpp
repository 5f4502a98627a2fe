/*
 * Paints a shadow from four corner images and four edge images stretched between them, leaving the
 * middle untouched. DrawFrameShadow() works out the positions first, and the images come already
 * scaled from DPIinfo.
 */
#include "ui-client/ui-client2/component/frame-shadow.h"

#include <QPainter>
#include <QPixmap>
#include <QSize>

#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

QPixmap Piece(int image)
{
    return DPIinfo::getInstance().getScaledPixmap(image);
}

// A piece stretched to the band's width or length, as the edges are.
QPixmap Stretched(int image, int width, int height)
{
    return Piece(image).scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

} // namespace

void DrawFrameShadow(QPainter& painter, const QSize& size, double band)
{
    // For a width of 480 and a band of 27.5, s is 27, right is 452 and across is 425: the top edge
    // starts at 27 and ends where the right corner begins.
    const int s = static_cast<int>(band);
    const int right = static_cast<int>(size.width() - band);
    const int bottom = static_cast<int>(size.height() - band);
    const int across = static_cast<int>(size.width() - 2 * band);
    const int down = static_cast<int>(size.height() - 2 * band);

    painter.drawPixmap(0, 0, s, s, Piece(DPIinfo::TUTORIAL_BG_LEFT_TOP));
    painter.drawPixmap(right, 0, s, s, Piece(DPIinfo::TUTORIAL_BG_RIGHT_TOP));
    painter.drawPixmap(0, bottom, s, s, Piece(DPIinfo::TUTORIAL_BG_LEFT_BOTTOM));
    painter.drawPixmap(right, bottom, s, s, Piece(DPIinfo::TUTORIAL_BG_RIGHT_BOTTOM));
    // A widget no taller than two bands has no side edge to fill.
    if (down > 0) {
        painter.drawPixmap(0, s, s, down, Stretched(DPIinfo::TUTORIAL_BG_LEFT, s, down));
        painter.drawPixmap(right, s, s, down, Stretched(DPIinfo::TUTORIAL_BG_RIGHT, s, down));
    }
    if (across > 0) {
        painter.drawPixmap(s, 0, across, s, Stretched(DPIinfo::TUTORIAL_BG_TOP, across, s));
        painter.drawPixmap(s, bottom, across, s, Stretched(DPIinfo::TUTORIAL_BG_BOTTOM, across, s));
    }
}
