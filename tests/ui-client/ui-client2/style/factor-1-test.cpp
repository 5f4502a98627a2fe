// At 96 DPI: everything stays at its base size, and a sheet's decimal
// values lose their fraction.

#include <QImage>

#include <gtest/gtest.h>

#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

DPIinfo& Dpi()
{
    return DPIinfo::getInstance();
}

TEST(AtFactor1, EverySheetScalesToItselfAndDecimalsLoseTheirFraction)
{
    for (int id = DPIinfo::CHECK_BOX; id <= DPIinfo::BH_LIST; ++id) {
        const QString sheet = Dpi().getOrigStyleSheet(id, 4);
        EXPECT_EQ(Dpi().getScaledStyleSheet(sheet), sheet) << id;
    }
    EXPECT_EQ(Dpi().getScaledStyleSheet("margin: 2.5px 0.9px"), "margin: 2px 0px");
}

TEST(AtFactor1, ImagesAndCopiesKeepTheirBaseSizes)
{
    EXPECT_EQ(Dpi().getScaledPixmap(DPIinfo::BT_ICON_CREATE).size(), QSize(22, 22));
    EXPECT_EQ(Dpi().getScaledPixmap(DPIinfo::WIZARD_BKG_H).size(), QSize(620, 420));
    EXPECT_EQ(Dpi().getFileTypePixmap("txt").size(), QSize(32, 32));
    struct Case {
        const char* copy;
        QSize size;
    };
    for (const Case& c : {Case{"tmp_tab.png", {16, 10}}, Case{"tmp_bg_title.png", {10, 30}},
                          Case{"tmp_bg_dashed.png", {6, 1}}, Case{"tmp_bg_tray_footer.png", {8, 36}}})
        EXPECT_EQ(QImage(DPIinfo::copiesFolder() + c.copy).size(), c.size) << c.copy;
}

} // namespace
