#pragma once

#include <QPixmap>
#include <QSize>

#include "ui-client/ui-client2/style/dpi-info.h"

namespace kit {

// The size a scaled image takes on screen, in logical pixels: its pixel
// size over the pixel ratio, each side rounded.
inline QSize IconSize(const QPixmap& pixmap)
{
    const double dpr = DPIinfo::getInstance().getDPR();
    return QSize(qRound(pixmap.width() / dpr), qRound(pixmap.height() / dpr));
}

} // namespace kit
