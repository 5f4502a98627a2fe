#include "tests/ui-client/ui-client2/gallery/unnamed-controls.h"

#include <QAccessible>
#include <QWidget>

namespace {

// What a user operates; labels, panes and lists carry their names in
// their texts or rows.
bool IsControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::PageTab:
        return true;
    default:
        return false;
    }
}

} // namespace

QStringList UnnamedControls(QWidget& top)
{
    QStringList unnamed;
    // Every widget rather than the accessible tree: a table's cell widgets
    // are no children of its accessible cells.
    QList<QWidget*> widgets = top.findChildren<QWidget*>();
    widgets.prepend(&top);
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(&top))
            continue;
        QAccessibleInterface* const face = QAccessible::queryAccessibleInterface(widget);
        if (face == nullptr || !IsControl(face->role()) || !face->text(QAccessible::Name).trimmed().isEmpty())
            continue;
        const QWidget* const parent = widget->parentWidget();
        unnamed << QString("%1 '%2' (role %3) in %4 '%5'")
                       .arg(widget->metaObject()->className(), widget->objectName())
                       .arg(static_cast<int>(face->role()), 0, 16)
                       .arg(parent != nullptr ? parent->metaObject()->className() : "nothing",
                            parent != nullptr ? parent->objectName() : QString());
    }
    return unnamed;
}
