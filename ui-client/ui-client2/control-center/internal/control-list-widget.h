#pragma once

#include <QListWidget>
#include <QWidget>

class QHBoxLayout;
class QLabel;

// One section of the control centre's list: an icon and a text.
class ControlListItem : public QWidget {
    Q_OBJECT

public:
    explicit ControlListItem(QWidget* parent);
    ~ControlListItem() override;

    void setImage(int image_type);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* bh_image_label;
    QLabel* text_label;
    QHBoxLayout* layout;
};

// The control centre's list of its four sections; a row's index is its
// page's index in the page stack.
class ControlListWidget : public QListWidget {
    Q_OBJECT

public:
    explicit ControlListWidget(QWidget* parent);
    ~ControlListWidget() override;

    void addControlItemIntoList(ControlListItem* item);
    // The selected row gets its bold white look and its selected icon, the
    // others their normal ones.
    void updateSelectStyle(int selected_idx);

public slots:
    void selectedControl(QListWidgetItem* item);

private:
    ControlListItem* m_sync_task;
    ControlListItem* m_global_setting;
    ControlListItem* m_download_history;
    ControlListItem* m_sync_log;
};
