#pragma once

#include <QFrame>

class MsgMaskPanel;

// A translucent layer a window lays over itself to show one hint on a
// white card, dismissed with the card's "Got it" button.
class MsgMask : public QFrame {
    Q_OBJECT
public:
    // desc is rich text: a name from outside in it is escaped by the caller.
    MsgMask(const QString& desc, QWidget* parent);

    // The layer's colour, alpha included, painted over the whole layer.
    void setBackground(const QColor& color);
    // Takes effect on the card's height at once, on its place at the next
    // show.
    void setText(const QString& text);

    MsgMaskPanel* panel() const { return m_mask_panel; }

signals:
    // The user dismissed the hint.
    void done();

public slots:
    void slotCloseHint();

protected:
    void showEvent(QShowEvent* event) override;

private:
    MsgMaskPanel* const m_mask_panel;
};
