#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class QBoxLayout;

// The frameless popup window around the tray popup: it opens next to the
// point where the tray icon was clicked, inside the available area of that
// screen, and stays against the same edge when its height changes while it
// is open. Main thread only.
class TrayMenuContainer : public QWidget {
    Q_OBJECT

public:
    enum LocationCache { CACHED_NONE = 0, CACHED_TOP = 1, CACHED_BOTTOM = 2 };

    // A null menu adds nothing.
    explicit TrayMenuContainer(QWidget* menu, QWidget* parent = nullptr);

    // Shows the frame against point (global coordinates); nothing when it is
    // already visible.
    void show(const QPoint& point);
    // The frame's top-left for point on screen, with the frame's size hint.
    QPoint calculatePos(int screen, const QPoint& point);
    // The same within the available area avail for a frame of size: centred
    // on the point with its top at the point, one pixel inside the area's
    // edges, and above the point when it would overflow the bottom. An edge
    // once needed holds for every later placement until the next show.
    QPoint calculatePos(const QRect& avail, const QSize& size, const QPoint& point);
    void setWidget(QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The screen holding point on a virtual desktop, else the frame's own.
    int screenOf(const QPoint& point) const;

    QBoxLayout* m_layout;
    LocationCache location_cached = CACHED_NONE;
    QPoint m_cached_point;
};
