#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>

namespace dvtest {

// The name the accessibility bus reads for a widget.
inline QString AccessibleName(QWidget* widget)
{
    QAccessibleInterface* const face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// The names the accessibility bus reads for a widget's children (a list's
// rows, say), as a screen reader finds them.
inline QStringList AccessibleChildNames(QWidget* widget)
{
    QStringList names;
    QAccessibleInterface* const view = QAccessible::queryAccessibleInterface(widget);
    for (int i = 0; view && i < view->childCount(); ++i)
        names << view->child(i)->text(QAccessible::Name);
    return names;
}

} // namespace dvtest
