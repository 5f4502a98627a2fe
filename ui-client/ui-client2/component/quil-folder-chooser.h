#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

class ItemDelegate;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QuilTreeWidget;

// The framed panel around a folder tree, with a title row of icon, name
// (elided to its width) and an action button. Built once: the setters,
// then initializeView.
class QuilFolderChooser : public QWidget {
    Q_OBJECT
public:
    explicit QuilFolderChooser(QuilTreeWidget* tree);
    ~QuilFolderChooser() override;

    void setShowTitle(bool show) { m_show_title = show; }
    void setShowActionBtn(bool show) { m_show_action_btn = show; }
    void setTitleIcon(const QPixmap& pixmap) { m_title_pixmap = pixmap; }
    void setTitleText(const QString& text) { m_title_text = text; }
    void setActionBtnIcon(const QPixmap& pixmap) { m_title_action_btn_pixmap = pixmap; }
    // What the button does: its tooltip, and its name on the accessibility
    // bus, which reads no image.
    void setActionBtnToolTip(const QString& text) { m_title_action_btn_tooltip = text; }
    void initializeView();

signals:
    void sigActionBtnClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildTitleRow();
    void setUpTree();

    bool m_show_title = false;
    bool m_show_action_btn = false;
    QVBoxLayout* m_main_v_layout = nullptr;
    QHBoxLayout* m_name_h_layout = nullptr;
    QHBoxLayout* m_title_h_layout = nullptr;
    QLabel* m_pc_name = nullptr;
    QPixmap m_title_pixmap;
    QString m_title_text;
    QPixmap m_title_action_btn_pixmap;
    QString m_title_action_btn_tooltip;
    QPushButton* m_action_btn = nullptr;
    QuilTreeWidget* m_tree;
    ItemDelegate* m_tree_item_delegate = nullptr;
};
