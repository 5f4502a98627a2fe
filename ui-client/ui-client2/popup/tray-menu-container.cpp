/*
 * Places a popup window by a clicked point and keeps it in place while its content changes size.
 * show starts a fresh placement, calculatePos works out the corner and remembers the point and the
 * edge it met, and resizeEvent repeats the calculation from that memory.
 */
#include "ui-client/ui-client2/popup/tray-menu-container.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopWidget>

#include <algorithm>

#include "ui-client/ui-client2/style/dpi-info.h"

TrayMenuContainer::TrayMenuContainer(QWidget* menu, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_layout(new QVBoxLayout(this))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFocusPolicy(Qt::StrongFocus);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    if (menu != nullptr)
        m_layout->addWidget(menu);
    // Room for the border.
    const int border = static_cast<int>(DPIinfo::getInstance().getDPI());
    setContentsMargins(border, border, border, border);
    setObjectName(QStringLiteral("TrayMenuContainer"));
    setStyleSheet(DPIinfo::getInstance().getScaledStyleSheet(
        QStringLiteral("QWidget#TrayMenuContainer { border: 1px solid #b4b6b8; background-color: white; }")));
}

void TrayMenuContainer::setWidget(QWidget* widget)
{
    m_layout->addWidget(widget);
}

int TrayMenuContainer::screenOf(const QPoint& point) const
{
    const QDesktopWidget* desktop = QApplication::desktop();
    return desktop->isVirtualDesktop() ? desktop->screenNumber(point) : desktop->screenNumber(this);
}

QPoint TrayMenuContainer::calculatePos(int screen, const QPoint& point)
{
    return calculatePos(QApplication::desktop()->availableGeometry(screen), sizeHint(), point);
}

// With an area of 1920 by 1040 at 0,0, a frame of 300 by 400 and the point 1900,1060, x goes from
// 1750 to 1619 and y becomes 1039 - 400 - 1 = 638. Grown to 500 high, the frame moves to y 538, so
// its bottom stays put.
QPoint TrayMenuContainer::calculatePos(const QRect& avail, const QSize& size, const QPoint& point)
{
    QPoint pos = point;
    pos.rx() -= size.width() / 2;
    if (location_cached == CACHED_TOP || pos.y() < avail.y()) {
        pos.setY(avail.y() + 1);
        location_cached = CACHED_TOP;
    }
    if (pos.x() + size.width() > avail.x() + avail.width())
        pos.setX(avail.x() + avail.width() - size.width() - 1);
    // Checked after the right edge, so a frame wider than the area keeps its left side in view.
    if (pos.x() < avail.x())
        pos.setX(avail.x() + 1);
    // Applied last, so that it wins over the top edge.
    if (location_cached == CACHED_BOTTOM || pos.y() + size.height() > avail.y() + avail.height()) {
        pos.setY(std::min(pos.y(), avail.y() + avail.height() - 1) - size.height() - 1);
        location_cached = CACHED_BOTTOM;
    }
    m_cached_point = point;
    return pos;
}

void TrayMenuContainer::show(const QPoint& point)
{
    if (isVisible())
        return;
    // Cleared before the calculation, or the edge met at the last opening would still hold.
    location_cached = CACHED_NONE;
    move(calculatePos(screenOf(point), point));
    QWidget::show();
    // A size change here reaches resizeEvent, which places the frame again.
    adjustSize();
}

void TrayMenuContainer::resizeEvent(QResizeEvent*)
{
    if (!isVisible())
        return;
    move(calculatePos(screenOf(pos()), m_cached_point));
}
