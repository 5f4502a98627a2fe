/*
 * Keeps a row of tab labels and a stack of pages in step by index, so that row n of the list
 * belongs to page n. insertTab appends to both; a change of the list's current item then reaches
 * slotChangePage, which restyles the two labels concerned and turns the page.
 */
#include "ui-client/ui-client2/component/quil-tab-panel.h"

#include <QListWidget>
#include <QStackedWidget>

#include "ui-client/ui-client2/component/tab-widget.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

TabWidget* LabelOf(QListWidget* list, QListWidgetItem* item)
{
    return item ? qobject_cast<TabWidget*>(list->itemWidget(item)) : nullptr;
}

} // namespace

QuilTabPanel::QuilTabPanel()
    : m_buttons_container(new QListWidget(this)), m_pages_container(new QStackedWidget(this))
{
    QPalette white = palette();
    white.setColor(backgroundRole(), Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    m_buttons_container->setViewMode(QListView::IconMode);
    m_buttons_container->setFlow(QListView::LeftToRight);
    m_buttons_container->setSpacing(0);
    m_buttons_container->setFocusPolicy(Qt::NoFocus);
    m_buttons_container->setStyleSheet(style::ScaledSheet(DPIinfo::TAB_WIDGET));
    m_buttons_container->move(0, 0);
    // The strip and the pages add up to the panel: 40 + 360 = 400 high at 96 DPI.
    m_buttons_container->setFixedSize(style::Scaled(600), style::Scaled(40));
    m_pages_container->move(0, style::Scaled(40));
    m_pages_container->setFixedSize(style::Scaled(600), style::Scaled(360));
    setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::ApplicationModal);
    connect(m_buttons_container, SIGNAL(currentItemChanged(QListWidgetItem*, QListWidgetItem*)), this,
            SLOT(slotChangePage(QListWidgetItem*, QListWidgetItem*)));
}

QuilTabPanel::~QuilTabPanel()
{
    // Clearing drops the current item, which can still call slotChangePage, so it is done while
    // the panel and both containers are whole.
    m_buttons_container->clear();
}

void QuilTabPanel::insertTab(const QString& tab_text, QWidget* page)
{
    const int index = m_buttons_container->count();
    auto* label = new TabWidget(tab_text, this, index == 0);
    auto* item = new QListWidgetItem;
    // The accessibility bus reads the item, not the label drawn over it.
    item->setData(Qt::AccessibleTextRole, tab_text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setSizeHint(label->sizeHint());
    m_buttons_container->insertItem(index, item);
    // The label is attached by the item's place in the list, so the item has to be inserted first.
    m_buttons_container->setItemWidget(item, label);
    m_pages_container->insertWidget(index, page);
}

void QuilTabPanel::slotChangePage(QListWidgetItem* current, QListWidgetItem* previous)
{
    // With no new current item the previous one stands in: its label is unselected, then selected
    // again, and its page stays. With both null nothing changes.
    if (!current)
        current = previous;
    if (TabWidget* label = LabelOf(m_buttons_container, previous))
        label->handleUnSelected();
    if (TabWidget* label = LabelOf(m_buttons_container, current))
        label->handleSelected();
    if (current)
        m_pages_container->setCurrentIndex(m_buttons_container->row(current));
}

void QuilTabPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Showing the panel returns it to the first tab. If row 0 is current already, the list signals
    // nothing and the labels stay as they are.
    m_buttons_container->setCurrentRow(0);
}
