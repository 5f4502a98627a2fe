#pragma once

#include <QItemDelegate>
#include <QTreeWidget>

class QKeyEvent;

// The folder tree's delegate: rows 28 high, and an in-place name editor,
// named "Folder name" on the accessibility bus, that refuses a name
// beginning with a point and any slash or backslash.
class ItemDelegate : public QItemDelegate {
    Q_OBJECT
public:
    ItemDelegate() = default;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;

    // Whether a name may be typed into the editor whole (its validator's
    // verdict on the complete text).
    static bool isAcceptableName(const QString& name);

signals:
    // Escape in an editor, before the edit is cancelled.
    void sigKeyPressed(QKeyEvent* event);

protected:
    bool eventFilter(QObject* editor, QEvent* event) override;
};

// The folder tree of the folder pairing widget: its own blue bar on a
// selected row, none on a share that a task already syncs, and its key
// presses signalled first.
class QuilTreeWidget : public QTreeWidget {
    Q_OBJECT
public:
    explicit QuilTreeWidget(QWidget* parent);

signals:
    void sigKeyPressEvent(QKeyEvent* event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                 const QModelIndex& index) const override;
};
