#pragma once

#include <QPushButton>

// The kit's flat push button, without keyboard focus and of fixed size,
// its look chosen by its type.
class QuilButton : public QPushButton {
    Q_OBJECT
public:
    enum {
        BLUE_BUTTON = 0,
        GRAY_BUTTON = 1,
        BH_BUTTON = 2,
        ICON_BUTTON = 3,
        SELECT_PAGING_BUTTON = 4,
        NONSELECT_PAGING_BUTTON = 5,
        DEFAULT_BUTTON = 6,
    };

    // A type outside the list above gives a button without a style sheet.
    QuilButton(const QString& text, int btn_type);

    // Image img_type of the package's image table as the icon, shown at its
    // size in logical pixels.
    void setScaledIcon(int img_type);
};
