#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include "tests/support/table-images.h"

// Whether the test could enter a network of its own (widgets-test-main.cpp).
extern bool g_private_network;
// Whether it could get mounts of its own.
extern bool g_private_mounts;

namespace kittest {

// The stand-in colour of image img_id of the table.
inline QColor ImageColour(int img_id)
{
    for (const dvtest::TableImage& image : dvtest::ReadImageTable())
        if (image.id == img_id)
            return dvtest::StandInColour(image.file);
    return {};
}

// The colour at the middle of an icon, drawn at size.
inline QColor IconColour(const QIcon& icon, const QSize& size)
{
    const QImage image = icon.pixmap(size).toImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, 2);
}

} // namespace kittest
