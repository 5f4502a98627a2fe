/*
 * Creates the two buttons and the page's layouts, then arranges them for the wizard or the control
 * centre and hands the pointers back to the page, which connects Apply itself.
 */
#include "ui-client/ui-client2/settings/button-row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace settings {

ButtonRow MakeButtonRow(QWidget* page, QWidget* owner, bool from_wizard)
{
    // The vertical layout installs itself on page, so page must not have a layout yet. The
    // horizontal one has no parent until addLayout below.
    ButtonRow row{
        new QuilButton(StrTable::LoadStr(StrTable::management_proxy_apply_btn), QuilButton::BLUE_BUTTON),
        new QuilButton(StrTable::LoadStr(StrTable::management_proxy_cancel_btn), QuilButton::GRAY_BUTTON),
        new QVBoxLayout(page), new QHBoxLayout()};
    row.ok->setParent(page);
    row.cancel->setParent(page);
    if (from_wizard) {
        // The stretch of 1 gives Apply the spare width; aligned right within it, Apply ends up
        // next to Cancel.
        row.buttons_layout->addWidget(row.ok, 1, Qt::AlignRight);
        row.buttons_layout->addWidget(row.cancel, 0, Qt::AlignRight);
        row.buttons_layout->setSpacing(Scaled(8));
        row.main_layout->setContentsMargins(0, 0, Scaled(12), Scaled(8));
    } else {
        row.buttons_layout->addWidget(row.ok, 0, Qt::AlignRight);
        row.main_layout->setContentsMargins(0, 0, 0, 0);
        row.cancel->hide();
    }
    // The controls above are placed by position; the row sits at the bottom.
    row.main_layout->addStretch(1);
    row.main_layout->addLayout(row.buttons_layout);
    QObject::connect(row.cancel, SIGNAL(clicked()), owner, SLOT(close()));
    return row;
}

} // namespace settings
