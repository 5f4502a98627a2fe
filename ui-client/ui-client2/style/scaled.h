#pragma once

#include <QString>

#include <type_traits>

#include "ui-client/ui-client2/style/dpi-info.h"

// Sizes of the windows are pixels of a 96 DPI screen, cut toward zero once
// multiplied by the DPI factor.
namespace style {

inline double Factor()
{
    return DPIinfo::getInstance().getDPI();
}

inline int Scaled(double px)
{
    return static_cast<int>(px * Factor());
}

// Numbered style sheets joined in order, then scaled for this screen.
template <typename... Ids,
          typename = std::enable_if_t<((std::is_integral_v<Ids> || std::is_enum_v<Ids>)&&...)>>
QString ScaledSheet(Ids... style_types)
{
    DPIinfo& dpi = DPIinfo::getInstance();
    return dpi.getScaledStyleSheet((QString() + ... + dpi.getOrigStyleSheet(style_types)));
}

inline QString ScaledSheet(const QString& style)
{
    return DPIinfo::getInstance().getScaledStyleSheet(style);
}

// A numbered button sheet with its right margin, scaled for this screen.
inline QString SpacedSheet(int style_type, double spacing)
{
    DPIinfo& dpi = DPIinfo::getInstance();
    return dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(style_type, spacing));
}

// The text of the windows' tables at the size their column widths are
// made for, whatever the desktop's default font size.
inline QString TableTextSheet()
{
    return ScaledSheet(QString("QTableWidget, QLabel { font-size: 12px; }"));
}

} // namespace style
