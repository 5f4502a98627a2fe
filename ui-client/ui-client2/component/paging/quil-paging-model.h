#pragma once

#include <QObject>

// The numbers of a paged table: rows per page (above 0), the item count and
// the current page, counted from 1. The setters store as given.
class QuilPagingModel : public QObject {
    Q_OBJECT
public:
    QuilPagingModel(int row_limit, QObject* parent);

    int rowLimit() const { return m_row_limit; }
    void setRowLimit(int row_limit) { m_row_limit = row_limit; }
    int itemCount() const { return m_item_count; }
    void setItemCount(int item_count) { m_item_count = item_count; }
    int nowPage() const { return m_now_page; }
    void setNowPage(int now_page) { m_now_page = now_page; }

    // Pages the items fill, the last one perhaps in part; 0 for no items.
    int pageCount() const;
    // The index of the current page's first item, from 0.
    int startItem() const;

private:
    int m_row_limit;
    int m_item_count = 0;
    int m_now_page = 1;
};
