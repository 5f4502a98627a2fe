#include "ui-client/ui-client2/component/msg-mask.h"

#include "ui-client/ui-client2/component/msg-mask-panel.h"
#include "ui-client/ui-client2/style/scaled.h"

namespace {

// From the left: with the wizard's 620-pixel mask and the 480-pixel card
// this centres the card.
const int kCardLeft = 70;

} // namespace

MsgMask::MsgMask(const QString& desc, QWidget* parent)
    : QFrame(parent), m_mask_panel(new MsgMaskPanel(desc, this))
{
}

void MsgMask::setBackground(const QColor& color)
{
    QPalette layer = palette();
    layer.setColor(QPalette::Window, color);
    setPalette(layer);
    setAutoFillBackground(true);
}

void MsgMask::setText(const QString& text)
{
    m_mask_panel->setText(text);
}

void MsgMask::slotCloseHint()
{
    hide();
    emit done();
}

void MsgMask::showEvent(QShowEvent* event)
{
    m_mask_panel->move(style::Scaled(kCardLeft), (height() - m_mask_panel->height()) / 2);
    QFrame::showEvent(event);
}
