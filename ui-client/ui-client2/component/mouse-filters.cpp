/*
 * Two event filters that return true for chosen mouse events, which in Qt ends their delivery, and
 * pass other events to the base class, which lets them through.
 */
#include "ui-client/ui-client2/component/mouse-filters.h"

#include <QEvent>

bool MouseButtonFilter::eventFilter(QObject* o, QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return true;
    default:
        return QObject::eventFilter(o, e);
    }
}

bool MouseReleaseFilter::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::MouseButtonRelease)
        return true;
    return QObject::eventFilter(o, e);
}
