/*
 * Places a menu button inside a line edit and hands the typed keyword to the filter menu on Enter.
 * The menu stores the keyword and signals the change, so the field itself never talks to the log.
 * setMenu has to run before Enter has any effect.
 */
#include "ui-client/ui-client2/history/history-filter-bar.h"

#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/history/history-field-style.h"
#include "ui-client/ui-client2/history/history-filter-menu.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

HistoryFilterBar::HistoryFilterBar(QWidget* parent)
    : QLineEdit(parent), m_menu_button(new QuilIconButton(DPIinfo::BT_ADVANCE_SEARCH))
{
    setFixedSize(style::Scaled(212), style::Scaled(28));
    setStyleSheet(style::ScaledSheet(HistoryFieldStyle(true)));
    setAccessibleName(StrTable::LoadStr(StrTable::history_search));

    // As a child of the field the button is deleted with it, and the geometry below is relative to
    // the field's corner.
    m_menu_button->setParent(this);
    m_menu_button->setHoverIcon(DPIinfo::BT_ADVANCE_SEARCH_HOVER);
    m_menu_button->setPressIcon(DPIinfo::BT_ADVANCE_SEARCH_PRESS);
    m_menu_button->setStyleSheet(style::ScaledSheet(DPIinfo::MENU_ICON_BUTTON));
    m_menu_button->setGeometry(style::Scaled(1), style::Scaled(3), style::Scaled(34), style::Scaled(24));
    // Without its own cursor the button would inherit the text cursor of the line edit.
    m_menu_button->setCursor(Qt::ArrowCursor);
    m_menu_button->setToolTip(StrTable::LoadStr(StrTable::history_search));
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
