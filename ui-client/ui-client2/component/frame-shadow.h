#pragma once

class QPainter;
class QSize;

// The soft shadow around the kit's white cards (message sheets, message
// masks, the tutorial's panels): eight images in the outer band of a
// widget of the given size. band is the band's width in pixels before it is
// cut to whole pixels; the far edges are placed from it unrounded, so that a
// fraction of a pixel lands on the card's side rather than the shadow's.
void DrawFrameShadow(QPainter& painter, const QSize& size, double band);

// The band's width at 96 DPI, the same around every card.
constexpr int kFrameShadowBand = 22;
