// At pixel ratio 2: images come in twice the device pixels with the ratio
// set, file-type icons in device pixels at ratio 1, copies at base size.

#include <QImage>

#include <gtest/gtest.h>

#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

DPIinfo& Dpi()
{
    return DPIinfo::getInstance();
}

TEST(AtRatio2, ImagesDoubleTheirDevicePixelsAndCopiesDoNot)
{
    const QPixmap image = Dpi().getScaledPixmap(DPIinfo::ICON_BH_CLICK);
    EXPECT_EQ(image.size(), QSize(48, 48));
    EXPECT_EQ(image.devicePixelRatio(), 2.0);
    const QPixmap icon = Dpi().getFileTypePixmap("pdf");
    EXPECT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(icon.devicePixelRatio(), 1.0);
    EXPECT_EQ(QImage(DPIinfo::copiesFolder() + "tmp_tab.png").size(), QSize(16, 10));
    EXPECT_EQ(Dpi().getScaledStyleSheet("font-size: 12px"), "font-size: 12px");
}

} // namespace
