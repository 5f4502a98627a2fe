#pragma once

#include <QStyledItemDelegate>

// Draws a thin separator under every cell of the history tables, under the
// cell's ordinary drawing.
class CustomDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CustomDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
