#pragma once

#include <QTableWidget>

// The row keeping of the version tables, whose rows are reused from one
// listing to the next: a cell's item is made once and deleted with its row.
namespace table_rows {

// An empty item in each of the first columns that has none.
inline void Fill(QTableWidget* table, int row, int columns)
{
    for (int column = 0; column < columns; ++column)
        if (!table->item(row, column))
            table->setItem(row, column, new QTableWidgetItem());
}

inline void Clear(QTableWidget* table, int row)
{
    for (int column = 0; column < table->columnCount(); ++column)
        delete table->takeItem(row, column);
}

inline void RemoveAll(QTableWidget* table)
{
    while (table->rowCount() > 0) {
        Clear(table, 0);
        table->removeRow(0);
    }
}

} // namespace table_rows
