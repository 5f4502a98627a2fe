#pragma once

#include <QObject>

// Swallows mouse button presses, releases and double-clicks of the objects
// it is installed on; everything else passes.
class MouseButtonFilter : public QObject {
    Q_OBJECT
public:
    MouseButtonFilter() = default;

    bool eventFilter(QObject* o, QEvent* e) override;
};

// Swallows mouse button releases only.
class MouseReleaseFilter : public QObject {
    Q_OBJECT
public:
    MouseReleaseFilter() = default;

    bool eventFilter(QObject* o, QEvent* e) override;
};
