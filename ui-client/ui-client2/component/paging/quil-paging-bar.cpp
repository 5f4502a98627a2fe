/*
 * Turns clicks on the navigation buttons and the five page numbers into a page, which setPage()
 * shows and stores in the model and choose() then announces with a signal. The bar loads no data
 * itself: the signal carries no page, so a receiver reads it from the model, which must be up to
 * date before the emit. setItemCount() uses setPage() alone, so an owner can report a new count
 * after a load without setting off another one. The model is used through a plain pointer and has
 * to outlive that use.
 */
#include "ui-client/ui-client2/component/paging/quil-paging-bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalMapper>

#include "ui-client/ui-client2/component/paging/quil-paging-model.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// The pages a jump button moves by, also put into its tooltip.
const int kStep = 5;
// The index in m_pages of the current page's button, with two neighbours on either side.
const int kMiddle = 2;

int Scaled(double px)
{
    return static_cast<int>(px * DPIinfo::getInstance().getDPI());
}

// A navigation button from its four images (normal first) and its tooltip.
QuilIconButton* NavigationButton(int normal, const QString& tooltip, QWidget* parent)
{
    auto* button = new QuilIconButton(normal);
    button->setParent(parent);
    // The hover, press and disabled images must directly follow the normal one in DPIinfo's
    // numbering, in this order.
    button->setHoverIcon(normal + 1);
    button->setPressIcon(normal + 2);
    button->setDisableIcon(normal + 3);
    button->setToolTip(tooltip);
    return button;
}

} // namespace

// Builds and wires the row and puts the model at page 1 without items. Nothing is emitted, so the
// first load is up to the owner.
QuilPagingBar::QuilPagingBar(QuilPagingModel* model, QWidget* parent)
    : QWidget(parent), m_paging_model(model), m_sig_mapper(new QSignalMapper(this))
{
    DPIinfo& dpi = DPIinfo::getInstance();
    setFixedHeight(Scaled(28));
    m_first_page =
        NavigationButton(DPIinfo::BT_PAGING_FIRST_NORMAL, StrTable::LoadStr(StrTable::first_page), this);
    m_previous_5_page = NavigationButton(DPIinfo::BT_PAGING_PREV_NORMAL,
                                         StrTable::LoadStr(StrTable::prev_x_pages).arg(kStep), this);
    m_last_page =
        NavigationButton(DPIinfo::BT_PAGING_LAST_NORMAL, StrTable::LoadStr(StrTable::last_page), this);
    m_next_5_page = NavigationButton(DPIinfo::BT_PAGING_NEXT_NORMAL,
                                     StrTable::LoadStr(StrTable::next_x_pages).arg(kStep), this);

    m_paging_layout = new QHBoxLayout(this);
    m_paging_layout->addSpacing(Scaled(50));
    m_paging_layout->addWidget(m_first_page, 0, Qt::AlignLeft);
    m_paging_layout->addWidget(m_previous_5_page, 0, Qt::AlignLeft);
    m_paging_layout->addStretch();
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (i > 0)
            m_paging_layout->addSpacing(Scaled(4));
        const bool middle = static_cast<int>(i) == kMiddle;
        m_pages[i] = new QuilButton("", middle ? QuilButton::SELECT_PAGING_BUTTON
                                               : QuilButton::NONSELECT_PAGING_BUTTON);
        m_pages[i]->setParent(this);
        m_pages[i]->setFixedHeight(Scaled(28));
        m_pages[i]->setMinimumWidth(Scaled(28));
        m_paging_layout->addWidget(m_pages[i], 0, Qt::AlignHCenter);
        connect(m_pages[i], SIGNAL(clicked()), m_sig_mapper, SLOT(map()));
        // The mapper reports the button's index, 0 to 4, because the page number on a button
        // changes with each move.
        m_sig_mapper->setMapping(m_pages[i], static_cast<int>(i));
    }
    m_pages[kMiddle]->setText("1");
    connect(m_sig_mapper, SIGNAL(mapped(int)), this, SLOT(pageClick(int)));
    m_paging_layout->addStretch();
    m_paging_layout->addWidget(m_next_5_page, 0, Qt::AlignRight);
    m_paging_layout->addWidget(m_last_page, 0, Qt::AlignRight);
    m_paging_layout->addSpacing(Scaled(50));

    m_refresh = new QuilIconButton(DPIinfo::BT_PAGING_RELOAD_NORMAL);
    m_refresh->setParent(this);
    m_refresh->setHoverIcon(DPIinfo::BT_PAGING_RELOAD_HOVER);
    m_refresh->setPressIcon(DPIinfo::BT_PAGING_RELOAD_PRESS);
    m_refresh->setToolTip(StrTable::LoadStr(StrTable::refresh));
    m_item_count = new QLabel(StrTable::LoadStr(StrTable::history_no_data), this);
    m_item_count->setStyleSheet(dpi.getScaledStyleSheet("QLabel { color: #0086E5; }"));
    m_item_count->setFixedHeight(Scaled(28));
    m_refresh_layout = new QHBoxLayout;
    m_refresh_layout->addWidget(m_item_count);
    m_refresh_layout->addWidget(m_refresh);
    m_refresh_layout->setAlignment(Qt::AlignRight);
    m_paging_layout->addLayout(m_refresh_layout);
    const int margin = Scaled(1);
    m_paging_layout->setContentsMargins(margin, margin, margin, margin);

    connect(m_refresh, SIGNAL(clicked()), this, SLOT(refresh()));
    connect(m_first_page, SIGNAL(clicked()), this, SLOT(first_page()));
    connect(m_last_page, SIGNAL(clicked()), this, SLOT(last_page()));
    connect(m_next_5_page, SIGNAL(clicked()), this, SLOT(next_5_page()));
    connect(m_previous_5_page, SIGNAL(clicked()), this, SLOT(prev_5_page()));

    // The model may arrive with other values; this matches it to the "1" and the no-data text
    // already shown.
    m_paging_model->setNowPage(1);
    m_paging_model->setItemCount(0);
}

void QuilPagingBar::setItemCount(int count)
{
    m_paging_model->setItemCount(count);
    m_item_count->setText(count < 1
                              ? StrTable::LoadStr(StrTable::history_no_data)
                              : QString::number(count) + " " + StrTable::LoadStr(StrTable::history_items));
    // Redraws the numbers for the new page count but keeps the current page: on page 7 with 3
    // pages left, the forward buttons are disabled and the back buttons stay enabled.
    setPage(m_paging_model->nowPage());
}

void QuilPagingBar::reset()
{
    choose(1);
}

void QuilPagingBar::setPage(int page)
{
    const int pages = m_paging_model->pageCount();
    for (size_t i = 0; i < m_pages.size(); ++i) {
        // Page 2 of 3 gives the numbers 0, 1, 2, 3 and 4, of which 0 and 4 lie outside the range
        // and are disabled.
        const int number = page - kMiddle + static_cast<int>(i);
        m_pages[i]->setText(QString::number(number));
        m_pages[i]->setEnabled(number >= 1 && number <= pages);
    }
    // Not a test for equality: without items there are 0 pages while the current page is 1.
    const bool at_end = pages <= page;
    m_next_5_page->setEnabled(!at_end);
    m_last_page->setEnabled(!at_end);
    const bool at_start = page == 1;
    m_previous_5_page->setEnabled(!at_start);
    m_first_page->setEnabled(!at_start);
    m_paging_model->setNowPage(page);
}

// The one place that emits the signal. It does so even when the page has not changed, which
// refresh() needs.
void QuilPagingBar::choose(int page)
{
    setPage(page);
    emit sigPageChanged_StartToSyncLog();
}

// The argument is the button's index, and the page is read back from its text: with page 6 in the
// middle, index 4 reads 8.
void QuilPagingBar::pageClick(int page)
{
    choose(m_pages[static_cast<size_t>(page)]->text().toInt());
}

// Chooses the middle number again, so the page stays the same and the owner reloads it.
void QuilPagingBar::refresh()
{
    pageClick(kMiddle);
}

void QuilPagingBar::next_5_page()
{
    // Stops at the last page: from page 4 of 7, the smaller of 9 and 7 is 7.
    choose(qMin(m_paging_model->nowPage() + kStep, m_paging_model->pageCount()));
}

void QuilPagingBar::prev_5_page()
{
    // From page 4 this is -1, which becomes page 1; from page 7 it is 2.
    const int page = m_paging_model->nowPage() - kStep;
    choose(page > 0 ? page : 1);
}

void QuilPagingBar::first_page()
{
    choose(1);
}

void QuilPagingBar::last_page()
{
    choose(m_paging_model->pageCount());
}
