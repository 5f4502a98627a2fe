#include "ui-client/ui-client2/component/frame-shadow.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "tests/ui-client/ui-client2/component/kit-factor.h"
#include "tests/ui-client/ui-client2/component/shadow-pieces.h"
#include "ui-client/ui-client2/component/msg-mask-panel.h"
#include "ui-client/ui-client2/component/quil-sheet.h"

namespace {

struct Spot {
    int x;
    int y;
    // A piece, or -1 for the white face.
    int piece;
};

void ExpectSpots(const QImage& image, const std::vector<Spot>& spots)
{
    for (const Spot& spot : spots) {
        const QRgb expected = spot.piece < 0 ? 0xffffffff : kShadowPieces[spot.piece].color;
        EXPECT_EQ(image.pixel(spot.x, spot.y), expected) << "at " << spot.x << "," << spot.y;
    }
}

// The message mask's card: its far pieces start where the width less the
// unrounded band falls, so at 1.25 a 600-pixel card has its right-hand
// pieces at 572 and its top edge from 27 to 571, and its face is 545 wide.
TEST(FrameShadowTest, TheCardsFarPiecesArePlacedFromTheUnroundedBand)
{
    MsgMaskPanel card("A hint.", nullptr);
    card.setFixedHeight(AtThisDpi(200, 250));
    const QImage image = card.grab().toImage();
    ASSERT_EQ(image.width(), AtThisDpi(480, 600));
    const int s = AtThisDpi(22, 27);
    const int right = AtThisDpi(458, 572);
    const int bottom = AtThisDpi(178, 222);
    ExpectSpots(image, {{0, 0, kLeftTop},
                        {s - 1, s - 1, kLeftTop},
                        {s, 0, kTop},
                        {right - 1, 0, kTop},
                        {right, 0, kRightTop},
                        {right + s - 1, 0, kRightTop},
                        {0, s, kLeft},
                        {0, bottom - 1, kLeft},
                        {right, s, kRight},
                        {0, bottom, kLeftBottom},
                        {s, bottom + s - 1, kBottom},
                        {right, bottom + s - 1, kRightBottom},
                        {s, s, -1},
                        {AtThisDpi(457, 571), AtThisDpi(177, 221), -1}});
}

// The sheet works from its band cut to whole pixels: at 1.25 its 27-pixel
// corners meet the 600-pixel edge at 573.
TEST(FrameShadowTest, TheSheetsPiecesArePlacedFromItsWholeBand)
{
    QuilSheet sheet(nullptr);
    sheet.resize(AtThisDpi(480, 600), AtThisDpi(200, 250));
    const QImage image = sheet.grab().toImage();
    const int s = sheet.shadowWidth();
    ExpectSpots(image, {{image.width() - s - 1, 0, kTop},
                        {image.width() - s, 0, kRightTop},
                        {0, image.height() - s - 1, kLeft},
                        {0, image.height() - s, kLeftBottom},
                        {s, s, -1},
                        {image.width() - s - 1, image.height() - s - 1, -1}});
}

} // namespace
