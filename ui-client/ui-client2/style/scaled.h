#pragma once

#include <QString>

#include "ui-client/ui-client2/style/dpi-info.h"

// Sizes of the windows are pixels of a 96 DPI screen, cut toward zero once
// multiplied by the DPI factor.
namespace style {

inline int Scaled(double px)
{
    return static_cast<int>(px * DPIinfo::getInstance().getDPI());
}

// Numbered style sheets joined in order, then scaled for this screen.
template <typename... Ids>
QString ScaledSheet(Ids... style_types)
{
    DPIinfo& dpi = DPIinfo::getInstance();
    return dpi.getScaledStyleSheet((QString() + ... + dpi.getOrigStyleSheet(style_types)));
}

inline QString ScaledSheet(const QString& style)
{
    return DPIinfo::getInstance().getScaledStyleSheet(style);
}

// The text of the windows' tables at the size their column widths are
// made for, whatever the desktop's default font size.
inline QString TableTextSheet()
{
    return ScaledSheet(QString("QTableWidget, QLabel { font-size: 12px; }"));
}

} // namespace style
