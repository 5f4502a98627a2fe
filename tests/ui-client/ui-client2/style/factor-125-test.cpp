// At 120 DPI: the factor 1.25 cuts style-sheet values and copies down but
// rounds images up.

#include <gtest/gtest.h>

#include "tests/ui-client/ui-client2/style/style-fixture.h"
#include "ui-client/ui-client2/style/dpi-info.h"

// Images round 27.5 up to 28, copies cut 12.5 down to 12.
const stylefixture::ScreenSizes stylefixture::kScreenSizes{{28, 28}, {30, 30}, {40, 40}, {20, 12},
                                                           {12, 37}, {7, 1},   {10, 45}};

namespace {

using stylefixture::Dpi;

// Scaled values lose their fraction toward zero, so the sign matters: 13px gives 16.25 and becomes
// 16px, while -14px gives -17.5 and becomes -17px, where rounding down would give -18px.
TEST(AtFactor125, PixelValuesAreCutTowardZero)
{
    struct Case {
        const char* text;
        const char* scaled;
    };
    // In these cases a number changes just where px follows it. The digits in the colour #1687D9
    // and in arrow2-1.png stay as they are, two values written without a blank between them are
    // scaled one by one, and 12.px counts as 12.
    const Case cases[] = {
        {"font-size: 12px", "font-size: 15px"},
        {"font-size: 13px;", "font-size: 16px;"},
        {"width: 22px;", "width: 27px;"},
        {"left: -14px;", "left: -17px;"},
        {"2.5px", "3px"},
        {"1px", "1px"},
        {"0px", "0px"},
        {"1000px12.5px", "1250px15px"},
        {"12.px", "15px"},
        {"border: 1px solid #1687D9; margin: 25px 3px;", "border: 1px solid #1687D9; margin: 31px 3px;"},
        {"url(tmp_tree_arrow2-1.png) 8px", "url(tmp_tree_arrow2-1.png) 10px"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dpi().getScaledStyleSheet(c.text), c.scaled) << c.text;
}

// The unscaled sheet carries the spacing as given, fraction included. The factor comes in with
// getScaledStyleSheet: 4 becomes 5, and 2.5 becomes 3.125, cut to 3.
TEST(AtFactor125, TheButtonsMarginIsTheSpacingBeforeScaling)
{
    const QString apply = Dpi().getOrigStyleSheet(DPIinfo::APPLY_BUTTON, 4);
    EXPECT_TRUE(apply.contains("margin-right: 4px; \n")) << apply.toStdString();
    EXPECT_TRUE(Dpi().getScaledStyleSheet(apply).contains("margin-right: 5px; \n"));
    const QString cancel = Dpi().getOrigStyleSheet(DPIinfo::CANCEL_BUTTON, 2.5);
    EXPECT_TRUE(cancel.contains("margin-right: 2.5px; \n")) << cancel.toStdString();
    EXPECT_TRUE(Dpi().getScaledStyleSheet(cancel).contains("margin-right: 3px; \n"));
    EXPECT_TRUE(Dpi().getOrigStyleSheet(DPIinfo::APPLY_BUTTON, 0).contains("margin-right: 0px; \n"));
}

} // namespace
