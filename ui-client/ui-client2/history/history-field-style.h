#pragma once

#include <QString>

// The four states of the history's text fields, at 96 DPI; the search field
// leaves room on its left for the menu button inside it.
inline QString HistoryFieldStyle(bool room_for_button)
{
    QString style = "QLineEdit { border: 1px solid #C8D2DC; font-size: 12px; color: #505A64; "
                    "background: #FFFFFF; %1}"
                    "QLineEdit:hover { border: 1px solid #B4BEC8; }"
                    "QLineEdit:focus { border: 1px solid #0086E6; }"
                    "QLineEdit:disabled { border: 1px solid #C8D2DC; color: #96A0AA; background: #F6F8FA; }";
    return style.arg(room_for_button ? "padding-left: 34px; " : "");
}
