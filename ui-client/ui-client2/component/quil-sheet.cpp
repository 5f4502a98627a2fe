#include "ui-client/ui-client2/component/quil-sheet.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui-client/ui-client2/component/frame-shadow.h"
#include "ui-client/ui-client2/style/scaled.h"

QuilSheet::QuilSheet(QWidget* parent) : QFrame(parent), shadow_width(style::Scaled(kFrameShadowBand))
{
    applyMargins();
}

void QuilSheet::setWidget(QWidget* widget)
{
    delete layout();
    auto* box = new QHBoxLayout(this);
    box->addWidget(widget, 0, Qt::AlignCenter);
    updateGeometry();
    adjustSize();
}

// The band is scaled once into shadow_width and then once more here: the
// margins of the content grow faster than the shadow with the DPI, so at
// 1.25 the content sits 33 pixels in from a 27-pixel shadow.
void QuilSheet::applyMargins()
{
    const int margin = style::Scaled(shadow_width);
    setContentsMargins(margin, margin, margin, margin);
}

void QuilSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawFrameShadow(painter, size(), shadow_width);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(rect().adjusted(shadow_width, shadow_width, -shadow_width, -shadow_width));
}

void QuilSheet::showEvent(QShowEvent* event)
{
    applyMargins();
    QFrame::showEvent(event);
}
