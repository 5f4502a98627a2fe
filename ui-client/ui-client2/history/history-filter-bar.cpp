#include "ui-client/ui-client2/history/history-filter-bar.h"

#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/history/history-field-style.h"
#include "ui-client/ui-client2/history/history-filter-menu.h"
#include "ui-client/ui-client2/history/internal/page-scale.h"
#include "ui-client/ui-client2/texts/str-table.h"

HistoryFilterBar::HistoryFilterBar(QWidget* parent)
    : QLineEdit(parent), m_menu_button(new QuilIconButton(DPIinfo::BT_ADVANCE_SEARCH))
{
    setFixedSize(page::Scaled(212), page::Scaled(28));
    setStyleSheet(page::ScaledSheet(HistoryFieldStyle(true)));
    setAccessibleName(StrTable::LoadStr(StrTable::history_search));

    m_menu_button->setParent(this);
    m_menu_button->setHoverIcon(DPIinfo::BT_ADVANCE_SEARCH_HOVER);
    m_menu_button->setPressIcon(DPIinfo::BT_ADVANCE_SEARCH_PRESS);
    m_menu_button->setStyleSheet(page::ScaledSheet(DPIinfo::MENU_ICON_BUTTON));
    m_menu_button->setGeometry(page::Scaled(1), page::Scaled(3), page::Scaled(34), page::Scaled(24));
    m_menu_button->setCursor(Qt::ArrowCursor);
    m_menu_button->setAccessibleName(StrTable::LoadStr(StrTable::history_search));
    connect(this, SIGNAL(returnPressed()), this, SLOT(keywordChange()));
}

void HistoryFilterBar::setMenu(HistoryFilterMenu* menu)
{
    m_filter_menu = menu;
    m_menu_button->setMenu(menu);
}

void HistoryFilterBar::keywordChange()
{
    if (m_filter_menu)
        m_filter_menu->setKeyWord(text());
}
