/*
 * Builds a tab strip over a stack of two pages and keeps them in step. A row in the strip equals
 * the page's index in the stack, so selecting a row runs slotChangePage, which restyles the tabs
 * and shows the page with the same number. Showing the widget picks the default page and hides the
 * General tab outside running mode. Change signals from the pages are passed on as signals of this
 * widget.
 */
#include "ui-client/ui-client2/settings/general-setting.h"

#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTimer>

#include "ui-client/ui-client2/component/tab-widget.h"
#include "ui-client/ui-client2/settings/option-setting-page.h"
#include "ui-client/ui-client2/settings/proxy-setting-page.h"
#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// Geometry of the strip and the pages, in the wizard's window and in the
// control centre.
struct Geometry {
    QRect strip;
    QRect stack;
};

// The pages start where the strip ends. Before scaling, the wizard has 40 + 380 = 420 of height,
// and the control centre 8 + 40 + 454 = 502 with its top gap of 8.
Geometry GeometryFor(bool from_wizard)
{
    using settings::Scaled;
    if (from_wizard)
        return {QRect(0, 0, Scaled(620), Scaled(40)), QRect(0, Scaled(40), Scaled(620), Scaled(380))};
    return {QRect(0, Scaled(8), Scaled(648), Scaled(40)), QRect(0, Scaled(48), Scaled(648), Scaled(454))};
}

// The cast relies on createIcons giving the strip's items TabWidget instances and nothing else.
// Null for a null item.
TabWidget* TabOf(QListWidget* strip, QListWidgetItem* item)
{
    return item ? static_cast<TabWidget*>(strip->itemWidget(item)) : nullptr;
}

} // namespace

GeneralSetting::GeneralSetting(bool running_mode, bool from_wizard)
    : QWidget(nullptr), m_general_buttons_container(new QListWidget(this)),
      m_general_pages_container(new QStackedWidget(this)), m_proxy_button(nullptr), m_option_button(nullptr),
      m_proxy_page(new ProxySettingPage(from_wizard, this)),
      m_option_page(new OptionSettingPage(from_wizard, this)), m_running_mode(running_mode),
      m_from_wizard(from_wizard)
{
    QPalette palette = this->palette();
    palette.setBrush(backgroundRole(), QBrush(Qt::white));
    setPalette(palette);
    setAutoFillBackground(true);

    m_general_buttons_container->setViewMode(QListView::IconMode);
    m_general_buttons_container->setFlow(QListView::LeftToRight);
    m_general_buttons_container->setSpacing(0);
    m_general_buttons_container->setFocusPolicy(Qt::NoFocus);
    m_general_buttons_container->setStyleSheet(settings::ScaledSheet(DPIinfo::TAB_WIDGET));
    m_proxy_page->setRunningMode(running_mode);

    const Geometry geometry = GeometryFor(from_wizard);
    m_general_buttons_container->setGeometry(geometry.strip);
    m_general_pages_container->setGeometry(geometry.stack);
    // QRect::right and bottom name the last pixel inside, hence the + 1: a stack 620 wide from x 0
    // has right 619.
    resize(geometry.stack.right() + 1, geometry.stack.bottom() + 1);
    // The sizes must be fixed before initializePage, which reads the page's width to lay out its
    // controls.
    m_option_page->setFixedSize(geometry.stack.size());
    m_proxy_page->setFixedSize(geometry.stack.size());

    m_option_page->initializePage();
    // These indexes must match the rows given in createIcons and the numbers hasPage understands.
    m_general_pages_container->insertWidget(0, m_option_page);
    m_general_pages_container->insertWidget(1, m_proxy_page);
    createIcons();

    setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::ApplicationModal);
    connect(m_proxy_page, SIGNAL(sigIssueConnectionSettingChange()), this,
            SIGNAL(sigIssueConnectionSettingChange()));
    connect(m_option_page, SIGNAL(sigOkButtonClicked()), this, SIGNAL(sigIssueSystemSettingChange()));
}

// takeItem passes ownership to the caller, so the items are deleted here. Rows are looked up by
// item because removing one shifts those after it.
GeneralSetting::~GeneralSetting()
{
    // The strip's items hold no Qt parent of their own once taken.
    delete m_general_buttons_container->takeItem(m_general_buttons_container->row(m_proxy_button));
    delete m_general_buttons_container->takeItem(m_general_buttons_container->row(m_option_button));
}

void GeneralSetting::createIcons()
{
    auto* proxy_tab = new TabWidget(StrTable::LoadStr(StrTable::manage_proxy_tab_name), this, false);
    auto* option_tab = new TabWidget(StrTable::LoadStr(StrTable::manage_option_tab_name), this, false);
    m_proxy_button = new QListWidgetItem();
    m_option_button = new QListWidgetItem();
    for (auto [item, tab] : {std::pair{m_proxy_button, proxy_tab}, std::pair{m_option_button, option_tab}}) {
        // The accessibility bus reads the item, not the label drawn over it.
        item->setData(Qt::AccessibleTextRole, tab->textLabel()->text());
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        // The list lays out cells by the item's hint, not by the widget placed on it, so the tab's
        // size is copied over.
        item->setSizeHint(tab->size());
    }
    m_general_buttons_container->insertItem(0, m_option_button);
    m_general_buttons_container->insertItem(1, m_proxy_button);
    // An item must already be in the list before a widget can be set on it.
    m_general_buttons_container->setItemWidget(m_option_button, option_tab);
    m_general_buttons_container->setItemWidget(m_proxy_button, proxy_tab);
    connect(m_general_buttons_container, SIGNAL(currentItemChanged(QListWidgetItem*, QListWidgetItem*)), this,
            SLOT(slotChangePage(QListWidgetItem*, QListWidgetItem*)));
}

// The Proxy page exists in both modes; numbers other than 0 and 1 are refused.
bool GeneralSetting::hasPage(int pageIdx) const
{
    if (pageIdx == 0)
        return m_running_mode;
    return pageIdx == 1;
}

int GeneralSetting::getDefaultPage() const
{
    return hasPage(0) ? 0 : 1;
}

// Changes the page indirectly, through the strip's currentItemChanged signal; choosing the row
// that is already current emits nothing.
void GeneralSetting::setCurrentPage(int item)
{
    m_general_buttons_container->setCurrentRow(item);
}

void GeneralSetting::slotChangePage(QListWidgetItem* current, QListWidgetItem* previous)
{
    // With no new current item the old one is kept. Unselecting comes before selecting below, so
    // when both are the same tab it ends up selected.
    if (!current)
        current = previous;
    if (TabWidget* tab = TabOf(m_general_buttons_container, previous))
        tab->handleUnSelected();
    if (TabWidget* tab = TabOf(m_general_buttons_container, current))
        tab->handleSelected();
    m_general_pages_container->setCurrentIndex(m_general_buttons_container->row(current));
}

void GeneralSetting::showEvent(QShowEvent* event)
{
    // Runs on each show, so reopening the settings returns to the default page rather than the
    // last one viewed.
    setCurrentPage(getDefaultPage());
    m_proxy_button->setHidden(false);
    m_option_button->setHidden(!hasPage(0));
    // Delayed so that the event loop can run and the strip can place its tabs first; moving the
    // Proxy tab now could be undone by that layout.
    if (!m_from_wizard)
        QTimer::singleShot(20, this, &GeneralSetting::slotMoveBackTabs);
    QWidget::showEvent(event);
}

void GeneralSetting::slotMoveBackTabs()
{
    TabWidget* option_tab = TabOf(m_general_buttons_container, m_option_button);
    TabWidget* proxy_tab = TabOf(m_general_buttons_container, m_proxy_button);
    proxy_tab->setFixedSize(proxy_tab->sizeHint());
    const QRect general = option_tab->geometry();
    // Puts the Proxy tab flush against the General tab: with General at x 0 and 100 wide, Proxy
    // goes to x 100. Both share a parent, so the coordinates agree.
    proxy_tab->move(general.x() + general.width(), general.y());
}
