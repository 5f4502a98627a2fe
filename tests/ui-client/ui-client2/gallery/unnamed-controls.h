#pragma once

#include <QStringList>

class QWidget;

// The controls shown in `top` that a screen reader, or a check driving the
// window over the accessibility bus, could find by no name: a button, box,
// field, tab or list or tree row whose accessible name is empty, a widget
// of its own or drawn by one. One line each, its class, object name and
// role.
QStringList UnnamedControls(QWidget& top);
