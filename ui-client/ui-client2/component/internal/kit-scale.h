#pragma once

#include <QString>

#include "ui-client/ui-client2/style/dpi-info.h"

// The kit's sizes are pixels of a 96 DPI screen; every one goes through
// these, so that a size is cut toward zero in one place.
namespace kit {

inline double Factor()
{
    return DPIinfo::getInstance().getDPI();
}

// px times the DPI factor, cut toward zero.
inline int Scaled(double px)
{
    return static_cast<int>(px * Factor());
}

// A numbered style sheet, scaled for this screen.
inline QString ScaledSheet(int style_type, double spacing = 0)
{
    DPIinfo& dpi = DPIinfo::getInstance();
    return dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(style_type, spacing));
}

// A literal style sheet (or rich text) with its pixel values scaled.
inline QString ScaledSheet(const QString& style)
{
    return DPIinfo::getInstance().getScaledStyleSheet(style);
}

} // namespace kit
