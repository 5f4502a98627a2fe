#pragma once

#include <QIcon>
#include <QSize>
#include <QString>
#include <QToolButton>

// A tool button that shows one of four images by its state: normal, under
// the pointer, pressed and disabled, all at the size of the image that
// setAllIcon gave. Unless given a name of its own, it is known to the
// accessibility bus by its tooltip.
class QuilIconButton : public QToolButton {
    Q_OBJECT
public:
    explicit QuilIconButton(int img_id);

    // Image img_id of the image table for every state, and its size for all.
    void setAllIcon(int img_id);
    // One state's image; the size stays that of setAllIcon.
    void setPressIcon(int img_id);
    void setHoverIcon(int img_id);
    void setDisableIcon(int img_id);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showIcon(const QIcon& icon);
    void showStateIcon();

    QIcon m_normal_icon;
    QIcon m_press_icon;
    QIcon m_hover_icon;
    QIcon m_disable_icon;
    QSize m_icon_size;
    // The name this button took from its tooltip, which a new tooltip
    // replaces; a name set by a caller differs from it and stays.
    QString m_tooltip_name;
};
