// At 96 DPI: everything stays at its base size, and a sheet's decimal
// values lose their fraction.

#include <gtest/gtest.h>

#include "tests/ui-client/ui-client2/style/style-fixture.h"
#include "ui-client/ui-client2/style/dpi-info.h"

const stylefixture::ScreenSizes stylefixture::kScreenSizes{{22, 22}, {24, 24}, {32, 32}, {16, 10},
                                                           {10, 30}, {6, 1},   {8, 36}};

namespace {

using stylefixture::Dpi;

TEST(AtFactor1, EverySheetScalesToItselfAndDecimalsLoseTheirFraction)
{
    for (int id = DPIinfo::CHECK_BOX; id <= DPIinfo::BH_LIST; ++id) {
        const QString sheet = Dpi().getOrigStyleSheet(id, 4);
        EXPECT_EQ(Dpi().getScaledStyleSheet(sheet), sheet) << id;
    }
    EXPECT_EQ(Dpi().getScaledStyleSheet("margin: 2.5px 0.9px"), "margin: 2px 0px");
}

} // namespace
