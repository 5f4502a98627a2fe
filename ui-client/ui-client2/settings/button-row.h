#pragma once

class QHBoxLayout;
class QVBoxLayout;
class QWidget;
class QuilButton;

namespace settings {

// The row of "Apply" and "Cancel" at the bottom of a settings page: both at
// the right in the wizard's window; "Apply" alone in the control centre,
// where Cancel is built but never shown.
struct ButtonRow {
    QuilButton* ok;
    QuilButton* cancel;
    QVBoxLayout* main_layout;
    QHBoxLayout* buttons_layout;
};

// Builds the row on page; Cancel closes owner.
ButtonRow MakeButtonRow(QWidget* page, QWidget* owner, bool from_wizard);

} // namespace settings
