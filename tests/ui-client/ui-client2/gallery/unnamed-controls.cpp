#include "tests/ui-client/ui-client2/gallery/unnamed-controls.h"

#include <QAccessible>
#include <QWidget>

namespace {

// What a user operates or picks, rows of lists and trees included; labels
// and panes carry their names in their texts, a table's cells may be blank.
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
    case QAccessible::ListItem:
    case QAccessible::TreeItem:
        return true;
    default:
        return false;
    }
}

QString Unnamed(QAccessibleInterface& face)
{
    return face.text(QAccessible::Name).trimmed().isEmpty() && IsControl(face.role())
               ? QString("role %1").arg(static_cast<int>(face.role()), 0, 16)
               : QString();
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
        if (face == nullptr)
            continue;
        const QWidget* const parent = widget->parentWidget();
        const QString where = QString("%1 '%2' in %3 '%4'")
                                  .arg(widget->metaObject()->className(), widget->objectName(),
                                       parent != nullptr ? parent->metaObject()->className() : "nothing",
                                       parent != nullptr ? parent->objectName() : QString());
        const QString own = Unnamed(*face);
        if (!own.isEmpty())
            unnamed << QString("%1 (%2)").arg(where, own);
        // What the widget draws itself, a row of a list or tree or a tab of
        // a tab bar, is a child of its accessible tree only.
        for (int i = 0; i < face->childCount(); ++i) {
            QAccessibleInterface* const child = face->child(i);
            if (child == nullptr || qobject_cast<QWidget*>(child->object()) != nullptr ||
                child->state().invisible)
                continue;
            const QString drawn = Unnamed(*child);
            if (!drawn.isEmpty())
                unnamed << QString("child %1 (%2) of %3").arg(i).arg(drawn, where);
        }
    }
    return unnamed;
}
