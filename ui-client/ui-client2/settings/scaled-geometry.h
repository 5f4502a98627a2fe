#pragma once

#include <QString>
#include <QWidget>

#include "ui-client/ui-client2/style/dpi-info.h"

// Sizes of the settings windows are written for 96 DPI; each is multiplied by
// the DPI factor and cut toward zero.
namespace settings {

inline int Scaled(int pixels)
{
    return static_cast<int>(pixels * DPIinfo::getInstance().getDPI());
}

inline QString ScaledSheet(const QString& sheet)
{
    return DPIinfo::getInstance().getScaledStyleSheet(sheet);
}

inline QString NumberedSheet(int sheet)
{
    return ScaledSheet(DPIinfo::getInstance().getOrigStyleSheet(sheet, 0.0));
}

// The label style of the settings pages.
inline QString LabelSheet()
{
    return ScaledSheet(QStringLiteral(" QLabel { \n\tcolor: #505A64; \n\tfont: 12px; \n }"));
}

} // namespace settings
