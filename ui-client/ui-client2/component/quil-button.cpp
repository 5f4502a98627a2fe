/*
 * Gives a flat, fixed-size button the style sheet of its type, scaled for the screen.
 */
#include "ui-client/ui-client2/component/quil-button.h"

#include <array>

#include "ui-client/ui-client2/style/scaled.h"

namespace {

// The style sheet of each button type, by type.
const std::array<int, 7> kTypeSheets{
    DPIinfo::APPLY_BUTTON,   DPIinfo::CANCEL_BUTTON,        DPIinfo::BH_BUTTON,
    DPIinfo::ICON_BUTTON,    DPIinfo::SELECT_PAGING_BUTTON, DPIinfo::NONSELECT_PAGING_BUTTON,
    DPIinfo::DEFAULT_BUTTON,
};

} // namespace

// The button starts without a parent, so the caller gives it one, directly or through a layout.
QuilButton::QuilButton(const QString& text, int btn_type) : QPushButton(text)
{
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The table is indexed by the header's enum values, so both must keep the same order.
    if (btn_type >= 0 && btn_type < static_cast<int>(kTypeSheets.size()))
        setStyleSheet(style::ScaledSheet(kTypeSheets[static_cast<size_t>(btn_type)]));
}

void QuilButton::setScaledIcon(int img_type)
{
    DPIinfo& dpi = DPIinfo::getInstance();
    const QPixmap pixmap = dpi.getScaledPixmap(img_type);
    setIcon(QIcon(pixmap));
    // Icon sizes are logical: 48 image pixels at a ratio of 2 become 24.
    setIconSize(QSize(qRound(pixmap.width() / dpi.getDPR()), qRound(pixmap.height() / dpi.getDPR())));
}
