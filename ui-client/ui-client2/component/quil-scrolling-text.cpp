#include "ui-client/ui-client2/component/quil-scrolling-text.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollBar>

namespace {

const int kDefaultSpeed = 15;
// The text runs past this many times before the loop starts over.
const int kRepeats = 10;
const QString kGap = QStringLiteral("    ");

} // namespace

QuilScrollingText::QuilScrollingText(QWidget* parent)
    : QScrollArea(parent), m_label(new QLabel(this)),
      m_animation(new QPropertyAnimation(horizontalScrollBar(), "value", this)), m_speed(kDefaultSpeed)
{
    m_label->setTextFormat(Qt::PlainText);
    m_label->installEventFilter(this);
    setWidget(m_label);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QuilScrollingText::QuilScrollingText(const QString& text, QWidget* parent) : QuilScrollingText(parent)
{
    setText(text);
}

void QuilScrollingText::setText(const QString& text)
{
    m_text = text;
    m_animation->stop();
    m_label->setText(text);
    m_label->adjustSize();
    if (m_label->fontMetrics().horizontalAdvance(text) <= width())
        return;
    QString running = text;
    for (int i = 0; i < kRepeats; ++i)
        running += kGap + text;
    m_label->setText(running);
    m_label->adjustSize();
    m_animation->setStartValue(0);
    m_animation->setEndValue(horizontalScrollBar()->maximum());
    m_animation->setLoopCount(-1);
    m_animation->setDuration(duration());
    m_animation->start();
}

QString QuilScrollingText::text() const
{
    return m_label->text();
}

void QuilScrollingText::clear()
{
    m_text.clear();
    m_label->clear();
    m_animation->stop();
    horizontalScrollBar()->setValue(0);
}

void QuilScrollingText::setSpeed(int pixels_per_second)
{
    // The loop's length divides by the speed.
    if (pixels_per_second <= 0)
        return;
    m_speed = pixels_per_second;
    if (m_animation->state() == QAbstractAnimation::Stopped)
        return;
    m_animation->stop();
    m_animation->setDuration(duration());
    m_animation->start();
}

// A style sheet of the window usually sets the label's font only when the
// window is first shown, after the text was set: the label sized for the
// old font would cut the text, and a text that fitted may no longer fit.
// The label hears of the change only after this filter, so its size of the
// old font is dropped first, with its text.
bool QuilScrollingText::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label && event->type() == QEvent::FontChange && !m_text.isEmpty()) {
        m_label->clear();
        setText(m_text);
    }
    return QScrollArea::eventFilter(watched, event);
}

int QuilScrollingText::duration() const
{
    return (m_label->fontMetrics().horizontalAdvance(m_label->text()) - width()) * 1000 / m_speed;
}
