/*
 * Builds one tutorial page out of labels: a title and a picture at fixed places, then the bubbles
 * that the page's creator adds one by one. Each bubble is kept with its unscaled coordinates,
 * because the bottom-anchored ones are placed again on every paint from those numbers and the
 * label's actual height. The labels are children of the page, so the bubble records only point at
 * them.
 */
#include "ui-client/ui-client2/tutorial/tutorial-content.h"

#include <QLabel>

#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// The card's height, from which bottom-anchored bubbles are placed.
constexpr int kCardHeight = 424;

const char kBubbleSheet[] =
    "QLabel { font-size : 12px; background-color: #3C4044; color: #FFFFFF; padding: 8px "
    "10px 8px 10px; border-width: 1px; border-radius: 5px; opacity: 242; }";

} // namespace

TutorialContent::TutorialContent(int titleID, int imgIdx, QWidget* parent)
    : QWidget(parent), m_title_label(new QLabel(this)), m_image_label(new QLabel(this))
{
    m_title_label->setText(settings::ScaledSheet(
        QStringLiteral(
            "<p style='line-height: 21px; font-size : 18px; font-weight: bold; color: #505a64;'>%1</p>")
            .arg(StrTable::LoadStr(titleID))));
    m_title_label->setAlignment(Qt::AlignCenter);
    m_title_label->setWordWrap(true);
    m_title_label->setFont(QFont("Arial"));
    settings::Place(m_title_label, 32, 42, "", 580, 0);
    m_image_label->setPixmap(DPIinfo::getInstance().getScaledPixmap(imgIdx));
    settings::Place(m_image_label, 32, 84, "", 0, 0);
}

TutorialContent::~TutorialContent() = default;

void TutorialContent::createBubble(int descID, int width, int left, int top, int anchor)
{
    auto* label = new QLabel(this);
    label->setText(settings::ScaledSheet(
        QStringLiteral("<div style='line-height: 18px;'>%1</div>").arg(StrTable::LoadStr(descID))));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    settings::Place(label, left, top, kBubbleSheet, width, 0);
    m_desc_bubbles.push_back(std::make_unique<Bubble>(Bubble{label, width, left, top, anchor}));
}

void TutorialContent::paintEvent(QPaintEvent* event)
{
    const double factor = DPIinfo::getInstance().getDPI();
    for (const auto& bubble : m_desc_bubbles) {
        // Bubbles with another anchor keep the place createBubble gave them.
        if (bubble->m_anchor != BUBBLE_ANCHOR_BOTTOM)
            continue;
        const int height = bubble->m_content->height();
        // The label's height is already scaled, so it is divided by the factor before it is taken
        // from the unscaled distances. With m_top 212 and a label 60 high at factor 1, n is 424 -
        // 212 - 60 + 1 = 153.
        const int n = static_cast<int>((kCardHeight - bubble->m_top) - height / factor + 1);
        bubble->m_content->move(static_cast<int>(bubble->m_left * factor), static_cast<int>(factor * n));
    }
    QWidget::paintEvent(event);
}
