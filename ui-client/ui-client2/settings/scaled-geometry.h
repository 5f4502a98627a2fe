#pragma once

#include <QString>
#include <QWidget>

#include "ui-client/ui-client2/style/scaled.h"

// Sizes of the settings windows and the tutorial are written for 96 DPI;
// each is multiplied by the DPI factor and cut toward zero.
namespace settings {

using style::Scaled;
using style::ScaledSheet;

// Puts widget at (x, y) with a fixed width and height where they are not 0,
// and the style sheet when there is one; all scaled.
inline void Place(QWidget* widget, int x, int y, const QString& style, int width, int height)
{
    if (!style.isEmpty())
        widget->setStyleSheet(ScaledSheet(style));
    if (width > 0)
        widget->setFixedWidth(Scaled(width));
    if (height > 0)
        widget->setFixedHeight(Scaled(height));
    widget->move(Scaled(x), Scaled(y));
}

// The label style of the settings pages.
inline QString LabelSheet()
{
    return ScaledSheet(QStringLiteral(" QLabel { \n\tcolor: #505A64; \n\tfont: 12px; \n }"));
}

// The line-edit style of the settings pages and the selective-sync dialog.
inline QString LineEditSheet()
{
    return ScaledSheet(
        QStringLiteral("QLineEdit { border: 1px solid #C8D2DC; font-size: 12px; color: #505A64; "
                       "background-color: #FFFFFF; }\n"
                       "QLineEdit:hover { border: 1px solid #B4BEC8; font-size: 12px; color: #505A64; "
                       "background-color: #FFFFFF; }\n"
                       "QLineEdit:focus { border: 1px solid #0086E6; font-size: 12px; color: #505A64; "
                       "background-color: #FFFFFF; }\n"
                       "QLineEdit:disabled { border: 1px solid #C8D2DC; font-size: 12px; color: #96A0AA; "
                       "background-color: #F6F8FA; }"));
}

} // namespace settings
