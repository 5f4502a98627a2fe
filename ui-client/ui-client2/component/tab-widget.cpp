/*
 * Builds a tab from a text label above an empty padding label and switches its look between
 * selected and normal. Both handlers set a font weight and then a colour, and each colour change
 * writes the text label's whole style sheet anew.
 */
#include "ui-client/ui-client2/component/tab-widget.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui-client/ui-client2/style/scaled.h"

namespace {

const int kTextHeight = 28;
const int kTextMinimumWidth = 76;
// Added to the text's laid-out width as it stands, whatever the DPI.
const int kTextRoom = 24;
const int kPaddingMinimumWidth = 100;
const int kPaddingHeight = 12;
// The sum of the text and padding heights, 28 + 12; change the three together.
const int kTabHeight = 40;
const QString kSelectedColor = QStringLiteral("#0086E5");
const QString kNormalColor = QStringLiteral("#505A64");

QFont TabFont(int weight)
{
    // The point size of 0 carries no meaning here, as the label's style sheet sets 12px.
    return QFont(QStringLiteral("verdana"), 0, weight, false);
}

} // namespace

TabWidget::TabWidget(const QString& string, QWidget* parent, bool needLeftBorder)
    : QWidget(parent), m_need_left_border(needLeftBorder), text_label(new QLabel(string, this)),
      padding_label(new QLabel(this)), layout(new QVBoxLayout)
{
    text_label->setTextFormat(Qt::PlainText);
    text_label->setFixedHeight(style::Scaled(kTextHeight));
    text_label->setMinimumWidth(style::Scaled(kTextMinimumWidth));
    text_label->setAlignment(Qt::AlignCenter);
    text_label->adjustSize();
    // adjustSize() respects the minimum width, so at 96 DPI a short text gets 76 + 24 = 100, the
    // padding's minimum. The width is fixed from here on, so turning bold does not widen the tab.
    text_label->setFixedWidth(text_label->width() + kTextRoom);
    text_label->setStyleSheet(style::ScaledSheet(
        QStringLiteral("QLabel{ border: 1px solid #D7E1EB; \n color: #505A64; \n border-top: none; \n "
                       "border-bottom: none; \n") +
        leftBorder() + QStringLiteral(" font-size: 12px; }\nQLabel:hover { \n color: #78828C; \n} \n")));

    padding_label->setMinimumWidth(style::Scaled(kPaddingMinimumWidth));
    padding_label->setFixedHeight(style::Scaled(kPaddingHeight));
    padding_label->adjustSize();

    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(text_label);
    layout->addWidget(padding_label);
    setLayout(layout);
    setFixedHeight(style::Scaled(kTabHeight));
    adjustSize();
}

QString TabWidget::leftBorder() const
{
    // This must come after the "border" shorthand in the sheet, since the later declaration wins.
    return m_need_left_border ? QString() : QStringLiteral(" border-left: none; \n ");
}

void TabWidget::setTextFont(const QFont& font)
{
    text_label->setFont(font);
}

void TabWidget::setTextColor(const QString& color_str)
{
    // setStyleSheet replaces the old sheet entirely, so borders, font size and hover colour are
    // repeated here or they would be lost. color_str goes in as it stands and must be a style
    // sheet colour.
    text_label->setStyleSheet(style::ScaledSheet(
        QStringLiteral("QLabel{ border: 1px solid #D7E1EB; \n color: ") + color_str +
        QStringLiteral("; \n border-top: none; \n border-bottom: none; \n") + leftBorder() +
        QStringLiteral(" font-size: 12px; \n} \nQLabel:hover { \n color: #78828C; \n}")));
}

void TabWidget::handleSelected()
{
    setTextFont(TabFont(QFont::Bold));
    setTextColor(kSelectedColor);
}

void TabWidget::handleUnSelected()
{
    setTextFont(TabFont(QFont::Normal));
    setTextColor(kNormalColor);
}
