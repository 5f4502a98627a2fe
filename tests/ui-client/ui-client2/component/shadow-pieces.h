#pragma once

#include <QColor>

// The frame shadow's eight images as the kit's tests draw them: each one
// colour, so that a pixel tells which piece covers it.
struct ShadowPiece {
    const char* file;
    QRgb color;
};

// left top, top, right top, right, right bottom, bottom, left bottom, left
inline constexpr ShadowPiece kShadowPieces[] = {
    {"bg_tutorial_1.png", 0xffff0000}, {"bg_tutorial_2.png", 0xff00ff00}, {"bg_tutorial_3.png", 0xff0000ff},
    {"bg_tutorial_5.png", 0xffffff00}, {"bg_tutorial_8.png", 0xff00ffff}, {"bg_tutorial_7.png", 0xffff00ff},
    {"bg_tutorial_6.png", 0xff800000}, {"bg_tutorial_4.png", 0xff008000},
};

enum ShadowPieceIndex { kLeftTop, kTop, kRightTop, kRight, kRightBottom, kBottom, kLeftBottom, kLeft };
