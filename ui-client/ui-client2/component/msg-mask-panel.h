#pragma once

#include <QFrame>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QuilButton;

// The white card of a MsgMask: the message over a "Got it" button that is
// the default button whenever the card shows.
class MsgMaskPanel : public QFrame {
    Q_OBJECT
public:
    // parent is the MsgMask that the button's click reaches.
    MsgMaskPanel(const QString& desc, QWidget* parent);

    void setText(const QString& text);

    QLabel* message() const { return m_desc; }
    QuilButton* confirmButton() const { return m_confirm; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* const m_parent;
    QLabel* const m_desc;
    QuilButton* const m_confirm;
    QHBoxLayout* const m_hlayout;
    QVBoxLayout* const m_main_layout;
};
