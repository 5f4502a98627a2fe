/*
 * Lays a wrapped message over a confirm button and paints the white card and its shadow behind
 * them. The width is fixed, so a longer text makes the panel taller, and both the constructor and
 * setText() end by adjusting the size. A click on the button goes straight to the parent, while
 * show and hide events switch the button's default state.
 */
#include "ui-client/ui-client2/component/msg-mask-panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/frame-shadow.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const int kCardWidth = 480;
// The card's width less a margin on both sides: 480 - 2 * 32 = 416.
const int kMessageWidth = 416;
// The layout's margins leave 10 pixels between the face's edge and the
// content.
const int kMargin = 32;
const int kButtonGap = 24;

// The text goes in unescaped, so markup in it takes effect.
QString MessageText(const QString& text)
{
    return style::ScaledSheet(QStringLiteral("<div style='line-height: 20px;'>%1</div>").arg(text));
}

} // namespace

MsgMaskPanel::MsgMaskPanel(const QString& desc, QWidget* parent)
    : QFrame(parent), m_parent(parent), m_desc(new QLabel(MessageText(desc), this)),
      m_confirm(new QuilButton(StrTable::LoadStr(StrTable::got_it), QuilButton::BLUE_BUTTON)),
      m_hlayout(new QHBoxLayout), m_main_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("mask_msg"));
    setFixedWidth(style::Scaled(kCardWidth));
    m_desc->setTextFormat(Qt::RichText);
    m_desc->setWordWrap(true);
    m_desc->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::MinimumExpanding);
    m_desc->setFixedWidth(style::Scaled(kMessageWidth));
    m_desc->setStyleSheet(style::ScaledSheet(QStringLiteral("QLabel { font-size: 12px; color: #505a64; }")));
    m_hlayout->addWidget(m_confirm);
    m_hlayout->setAlignment(Qt::AlignJustify);
    m_main_layout->setAlignment(Qt::AlignCenter);
    const int margin = style::Scaled(kMargin);
    m_main_layout->setContentsMargins(margin, margin, margin, margin);
    m_main_layout->setSpacing(0);
    m_main_layout->addWidget(m_desc, 1);
    m_main_layout->addSpacing(style::Scaled(kButtonGap));
    m_main_layout->addLayout(m_hlayout);
    // The slot is looked up by name at run time, so the parent must have a slotCloseHint() slot,
    // as MsgMask does; a mismatch would still compile.
    connect(m_confirm, SIGNAL(clicked()), m_parent, SLOT(slotCloseHint()));
    // The owner places the card by its height before it was ever shown.
    adjustSize();
}

void MsgMaskPanel::setText(const QString& text)
{
    m_desc->clear();
    m_desc->setText(MessageText(text));
    adjustSize();
}

void MsgMaskPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawFrameShadow(painter, size(), kFrameShadowBand * style::Factor());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The doubled band is scaled as a whole: a band of 27.5 pixels makes 55 for both sides, where
    // twice a cut 27 would make 54.
    const int inset = style::Scaled(kFrameShadowBand);
    const int both = style::Scaled(2 * kFrameShadowBand);
    painter.drawRect(inset, inset, width() - both, height() - both);
}

void MsgMaskPanel::showEvent(QShowEvent* event)
{
    m_confirm->setDefault(true);
    // QuilButton's NoFocus policy bars focus by Tab or click, not this explicit call.
    m_confirm->setFocus();
    QFrame::showEvent(event);
}

void MsgMaskPanel::hideEvent(QHideEvent* event)
{
    m_confirm->setDefault(false);
    QFrame::hideEvent(event);
}
