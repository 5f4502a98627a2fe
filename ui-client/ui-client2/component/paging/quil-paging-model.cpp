/*
 * Derives page numbers from the stored values.
 */
#include "ui-client/ui-client2/component/paging/quil-paging-model.h"

QuilPagingModel::QuilPagingModel(int row_limit, QObject* parent) : QObject(parent), m_row_limit(row_limit) {}

int QuilPagingModel::pageCount() const
{
    // 45 items at 20 rows: 2 full pages and 5 left over, so 3.
    return m_item_count / m_row_limit + (m_item_count % m_row_limit != 0 ? 1 : 0);
}

int QuilPagingModel::startItem() const
{
    return m_row_limit * (m_now_page - 1);
}
