/*
 * Builds the whole card once from a table of pages and afterwards switches between them. Each
 * table row becomes a page in the stacked widget, with a dot in the toolbar under the same index,
 * and m_current_page ties the two together. The arrow slots check the bounds and leave the change
 * to showPage, which keeps page, dots and arrows in step. Showing the card starts it over at the
 * first page with the box unticked.
 */
#include "ui-client/ui-client2/tutorial/tutorial-panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/frame-shadow.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tutorial/tutorial-content.h"

namespace {

using settings::Scaled;
using settings::ScaledSheet;

// The band of the frame shadow around the white face.
constexpr int kShadow = 22;

const char kBlueDot[] = "QLabel { border-width: 1px; border-radius: 3px; background-color: #0086E6; }";
const char kGreyDot[] = "QLabel { border-width: 1px; border-radius: 3px; background-color: #DEE0E2; }";

const char kNavigationSheet[] =
    "QToolButton { color: #505A64; border: 1px solid #C8D2DC; border-radius: 3px; padding-left: 4px; "
    "padding-right: 4px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F5FAFF, stop:1 "
    "#F0F5FA); }\n"
    "QToolButton:hover { color: #505A64; border: 1px solid #B4BEC8; border-radius: 3px; padding-left: 4px; "
    "padding-right: 4px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F5FAFF, stop:1 "
    "#EBF0F5); }\n"
    "QToolButton:pressed { color: #505A64; border: 1px solid #B4BEC8; border-radius: 3px; padding-left: 4px; "
    "padding-right: 4px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #EBF0F5, stop:1 "
    "#E6EBF0); }\n"
    "QToolButton:disabled { color: #96A0AA; border: 1px solid #C8D2DC; border-radius: 3px; padding-left: "
    "4px; "
    "padding-right: 4px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F5FAFF, stop:1 "
    "#F0F5FA); }";

// The maker's knowledge base, searched by the link; a setting, so that a
// package for another site can point elsewhere.
QString g_knowledge_base = QStringLiteral("https://kb.quillmar.example/search");

// One row of the page table, in unscaled pixels; bubble_count says how many of the two bubble
// slots are filled, the rest being zero.
struct Page {
    int title;
    int image;
    struct {
        int text, width, left, top, anchor;
    } bubbles[2];
    int bubble_count;
};

// The order here is the order shown. The number of rows must equal m_pages, which sets the number
// of dots and bounds the arrows: with a fifth row and m_pages still 4, the last page could not be
// reached.
const Page kPages[] = {
    {StrTable::tutorial_first_title,
     DPIinfo::TUTORIAL1,
     {{StrTable::tutorial_first_desc, 310, 32, 260, TutorialContent::BUBBLE_ANCHOR_TOP}},
     1},
    {StrTable::tutorial_second_title,
     DPIinfo::TUTORIAL2,
     {{StrTable::tutorial_second_desc, 230, 382, 212, TutorialContent::BUBBLE_ANCHOR_BOTTOM},
      {StrTable::tutorial_second_desc_2, 178, 32, 108, TutorialContent::BUBBLE_ANCHOR_BOTTOM}},
     2},
    {StrTable::tutorial_third_title,
     DPIinfo::TUTORIAL3,
     {{StrTable::tutorial_third_desc, 180, 32, 116, TutorialContent::BUBBLE_ANCHOR_TOP},
      {StrTable::tutorial_third_desc_2, 188, 424, 156, TutorialContent::BUBBLE_ANCHOR_TOP}},
     2},
    {StrTable::tutorial_fourth_title,
     DPIinfo::TUTORIAL4,
     {{StrTable::tutorial_fourth_desc, 366, 246, 254, TutorialContent::BUBBLE_ANCHOR_TOP}},
     1},
};

QuilIconButton* NavigationButton(int image, int disabled_image, QWidget* parent)
{
    auto* button = new QuilIconButton(image);
    button->setParent(parent);
    button->setDisableIcon(disabled_image);
    button->setFixedHeight(Scaled(28));
    button->setStyleSheet(ScaledSheet(kNavigationSheet));
    return button;
}

} // namespace

QString TutorialPanel::knowledgeBaseAddress()
{
    return g_knowledge_base;
}

// Affects only cards built afterwards, as the constructor writes the address into the link's text
// once.
void TutorialPanel::setKnowledgeBaseAddress(const QString& address)
{
    g_knowledge_base = address;
}

QString TutorialPanel::tutorialUrl()
{
    QUrl url(g_knowledge_base);
    QUrlQuery query;
    query.addQueryItem("query", "Driftvale");
    query.addQueryItem("category", "All");
    query.addQueryItem("orderby", "rank");
    query.addQueryItem("page", "1");
    // Replaces a query the configured address already carries, as setFragment does with its
    // fragment.
    url.setQuery(query);
    url.setFragment("tab_search");
    // Fully encoded, so that the address cannot end the link's attribute.
    return url.toString(QUrl::FullyEncoded);
}

TutorialPanel::TutorialPanel(QWidget* parent)
    : QFrame(parent), m_content(new QStackedWidget(this)), m_main_layout(new QVBoxLayout(this)),
      m_toolbar_layout(new QHBoxLayout()),
      m_showmsg_checkbox(new QCheckBox(StrTable::LoadStr(StrTable::dont_show_msg), this)),
      m_prev_btn(NavigationButton(DPIinfo::TUTORIAL_PREV_BTN, DPIinfo::TUTORIAL_PREV_BTN_DISABLE, this)),
      m_next_btn(NavigationButton(DPIinfo::TUTORIAL_NEXT_BTN, DPIinfo::TUTORIAL_NEXT_BTN_DISABLE, this)),
      m_tutorial_link(new QLabel(this))
{
    setObjectName("tutorial_panel");
    // The height must stay equal to kCardHeight in the page code, which counts bottom distances
    // from it. The width is the 580 of a title plus 32 on each side.
    setFixedSize(Scaled(644), Scaled(424));
    m_main_layout->setContentsMargins(0, 0, 0, 0);
    m_toolbar_layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_toolbar_layout->setSpacing(0);
    // The bottom margin of 30 clears the shadow band of 22 and leaves 8 of white below the
    // toolbar.
    m_toolbar_layout->setContentsMargins(Scaled(32), Scaled(10), Scaled(32), Scaled(30));

    for (const Page& page : kPages) {
        // Made without a parent; addWidget below hands it to the stack, which then owns it.
        auto* content = new TutorialContent(page.title, page.image, nullptr);
        for (int i = 0; i < page.bubble_count; ++i) {
            const auto& b = page.bubbles[i];
            content->createBubble(b.text, b.width, b.left, b.top, b.anchor);
        }
        m_content->addWidget(content);
    }
    m_content->setCurrentIndex(0);

    m_showmsg_checkbox->setFocusPolicy(Qt::NoFocus);
    m_showmsg_checkbox->setChecked(false);
    m_showmsg_checkbox->setStyleSheet(settings::ScaledSheet(DPIinfo::CHECK_BOX));
    m_toolbar_layout->addWidget(m_showmsg_checkbox);
    m_toolbar_layout->addSpacing(Scaled(100));
    m_prev_btn->setEnabled(false);
    m_prev_btn->setToolTip(StrTable::LoadStr(StrTable::btn_previous));
    m_toolbar_layout->addWidget(m_prev_btn);
    m_toolbar_layout->addSpacing(Scaled(12));
    for (int i = 0; i < m_pages; ++i) {
        auto* dot = new QLabel(this);
        dot->setFixedSize(Scaled(6), Scaled(6));
        dot->setStyleSheet(ScaledSheet(i == 0 ? kBlueDot : kGreyDot));
        m_page_icons.push_back(dot);
        m_toolbar_layout->addWidget(dot);
        m_toolbar_layout->addSpacing(Scaled(4));
    }
    m_toolbar_layout->addSpacing(Scaled(12));
    m_next_btn->setToolTip(StrTable::LoadStr(StrTable::btn_next));
    m_toolbar_layout->addWidget(m_next_btn);
    m_toolbar_layout->addStretch();
    // Both arguments go in through one arg call, which replaces the markers in a single pass. In
    // chained calls a percent escape in the address, such as %2F, would be taken for the second
    // marker.
    m_tutorial_link->setText(
        QStringLiteral(
            "<a style='color: #0086E6; font-size: 12px; text-decoration: none;' href=\"%1\">%2</a>")
            .arg(tutorialUrl(), StrTable::LoadStr(StrTable::more_tutorial)));
    m_tutorial_link->setOpenExternalLinks(true);
    m_toolbar_layout->addWidget(m_tutorial_link);

    m_main_layout->addWidget(m_content);
    m_main_layout->addLayout(m_toolbar_layout);
    connect(m_prev_btn, SIGNAL(clicked()), this, SLOT(prevTutorial()));
    connect(m_next_btn, SIGNAL(clicked()), this, SLOT(nextTutorial()));
}

bool TutorialPanel::isDontShowAgain() const
{
    return m_showmsg_checkbox->isChecked();
}

// The page must lie from 0 to m_pages - 1, as it indexes the dots unchecked. The old dot is greyed
// before m_current_page changes, or it would stay blue. Going from 2 to 3 greys dot 2, colours dot
// 3 and disables the next arrow, since 3 < 3 is false.
void TutorialPanel::showPage(int page)
{
    m_page_icons[m_current_page]->setStyleSheet(ScaledSheet(kGreyDot));
    m_current_page = page;
    m_content->setCurrentIndex(page);
    m_page_icons[page]->setStyleSheet(ScaledSheet(kBlueDot));
    m_prev_btn->setEnabled(m_current_page > 0);
    m_next_btn->setEnabled(m_current_page < m_pages - 1);
}

void TutorialPanel::nextTutorial()
{
    // The arrow is disabled on the last page, but the slot is public and can be called without it.
    if (m_current_page < m_pages - 1)
        showPage(m_current_page + 1);
}

void TutorialPanel::prevTutorial()
{
    if (m_current_page >= 1)
        showPage(m_current_page - 1);
}

void TutorialPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawFrameShadow(painter, size(), kShadow * DPIinfo::getInstance().getDPI());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // At factor 1 the face is 600 by 380 pixels at (22, 22), drawn after the shadow and without an
    // outline.
    painter.drawRect(Scaled(kShadow), Scaled(kShadow), width() - Scaled(2 * kShadow),
                     height() - Scaled(2 * kShadow));
}

// Unticks the box, so the user's choice must be read before the card is shown again. All dots are
// greyed and m_current_page is reset first, which gives showPage a known state wherever the card
// was left.
void TutorialPanel::showEvent(QShowEvent* event)
{
    m_showmsg_checkbox->setChecked(false);
    for (QLabel* dot : m_page_icons)
        dot->setStyleSheet(ScaledSheet(kGreyDot));
    m_current_page = 0;
    showPage(0);
    QFrame::showEvent(event);
}
