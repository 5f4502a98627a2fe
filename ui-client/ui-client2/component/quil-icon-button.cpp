/*
 * Swaps the button's icon as the pointer, the mouse button and the enabled state change. Each of
 * those handlers sets the icon first and then lets QToolButton treat the event. The setters for
 * single states only store an image, which appears when its state next comes up. The tooltip
 * doubles as the accessible name until a caller sets another.
 */
#include "ui-client/ui-client2/component/quil-icon-button.h"

#include <QEvent>

#include "ui-client/ui-client2/component/internal/icon-size.h"
#include "ui-client/ui-client2/style/scaled.h"

namespace {

QIcon Image(int img_id)
{
    return QIcon(DPIinfo::getInstance().getScaledPixmap(img_id));
}

} // namespace

QuilIconButton::QuilIconButton(int img_id)
{
    setAllIcon(img_id);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(style::ScaledSheet(DPIinfo::ICON_BUTTON));
    setPopupMode(QToolButton::InstantPopup);
}

// Overwrites the images of all four states, so it has to come before setPressIcon and the other
// single setters. The size is only stored here; showIcon applies it, at the latest when the button
// is shown.
void QuilIconButton::setAllIcon(int img_id)
{
    const QPixmap pixmap = DPIinfo::getInstance().getScaledPixmap(img_id);
    m_normal_icon = m_press_icon = m_hover_icon = m_disable_icon = QIcon(pixmap);
    m_icon_size = kit::IconSize(pixmap);
    setIcon(m_normal_icon);
}

void QuilIconButton::setPressIcon(int img_id)
{
    m_press_icon = Image(img_id);
}

void QuilIconButton::setHoverIcon(int img_id)
{
    m_hover_icon = Image(img_id);
}

void QuilIconButton::setDisableIcon(int img_id)
{
    m_disable_icon = Image(img_id);
}

void QuilIconButton::showIcon(const QIcon& icon)
{
    setIcon(icon);
    setIconSize(m_icon_size);
}

void QuilIconButton::showStateIcon()
{
    showIcon(isEnabled() ? m_normal_icon : m_disable_icon);
}

// Both names start out empty, so the first tooltip, say "Sync", becomes the name, and a later
// "Stop" replaces it. Once a caller names the button "Pause", the comparison fails and that name
// stays.
bool QuilIconButton::event(QEvent* event)
{
    // An image says nothing to a screen reader; the tooltip says what the
    // button does.
    if (event->type() == QEvent::ToolTipChange && accessibleName() == m_tooltip_name) {
        m_tooltip_name = toolTip();
        setAccessibleName(m_tooltip_name);
    }
    return QToolButton::event(event);
}

void QuilIconButton::mousePressEvent(QMouseEvent* event)
{
    if (isEnabled())
        showIcon(m_press_icon);
    QToolButton::mousePressEvent(event);
}

void QuilIconButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Comes before the base call, which emits clicked(): if a slot disables the button,
    // changeEvent puts up the disabled image and nothing here overwrites it.
    if (isEnabled())
        showIcon(m_normal_icon);
    QToolButton::mouseReleaseEvent(event);
}

void QuilIconButton::enterEvent(QEvent* event)
{
    // Qt sends enter and leave events to disabled widgets as well; without the check the pointer
    // would replace the disabled image.
    if (isEnabled())
        showIcon(m_hover_icon);
    QToolButton::enterEvent(event);
}

void QuilIconButton::leaveEvent(QEvent* event)
{
    if (isEnabled())
        showIcon(m_normal_icon);
    QToolButton::leaveEvent(event);
}

void QuilIconButton::showEvent(QShowEvent* event)
{
    // Each show starts from the plain state, whichever image was up when the button was hidden.
    showStateIcon();
    QToolButton::showEvent(event);
}

void QuilIconButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::EnabledChange)
        showStateIcon();
    QToolButton::changeEvent(event);
}
