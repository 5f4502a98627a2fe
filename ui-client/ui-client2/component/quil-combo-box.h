#pragma once

#include <QComboBox>

// The kit's combo box, its list entries styled by its style sheet.
class QuilComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit QuilComboBox(QWidget* parent);
};

// The server address box: each opening of its list searches the local
// network for servers, under a processing sheet over its window, and lists
// them as "address(name)" with the address as the item's data. Its tooltip
// shows only over the arrow. Made editable, its field is known to the
// accessibility bus by the box's name unless given one of its own.
class BHListComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit BHListComboBox(QWidget* parent);

    void showPopup() override;

protected:
    bool event(QEvent* event) override;
};
