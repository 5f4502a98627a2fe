#pragma once

#include <memory>

#include <QWidget>

#include "lib/history-db/history-db.h"

class HistoryFilterBar;
class HistoryFilterMenu;
class QComboBox;
class QHBoxLayout;
class QHeaderView;
class QLabel;
class QShowEvent;
class QTableWidget;
class QVBoxLayout;
class QuilPagingBar;
class QuilPagingModel;

// The control centre's page of the sync history, newest first, a page of
// LT_ROW_LIMIT rows at a time, narrowed by task and by the filter menu. It
// only reads the history; the tray updater writes it.
class SyncLog : public QWidget {
    Q_OBJECT
public:
    static const int LT_ROW_LIMIT = 200;

    explicit SyncLog(QWidget* parent);
    ~SyncLog() override;

    // The menu, for the test gallery and the tests that pin its clock.
    HistoryFilterMenu* filterMenu() const { return m_filter_menu.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void slotReload_StartFromFilter();
    void slotReload_StartFromTaskCombo();
    void slotReload_StartFromPagingBar();

private:
    void initialize();
    void initializePagingTable();
    void initializeFilterBar();
    void initializeComboBox();
    void loadComboBoxData();
    void loadTableData();
    void resetPage();
    void clearFilter();
    HistoryDB::Filter buildFilter() const;
    void appendRow(const HistoryDB::Entry& entry);
    QLabel* createCellWidget(const QString& full_path, const QString& name, const HistoryDB::Entry& entry);

    HistoryFilterBar* m_filter_bar;
    // Outlives the page on purpose: a parentless menu, as the bar does not own it.
    std::unique_ptr<HistoryFilterMenu> m_filter_menu;
    QComboBox* m_sync_task_select;
    QuilPagingBar* m_paging_bar;
    QuilPagingModel* m_paging_model;
    QHeaderView* m_table_header;
    QTableWidget* m_table;
    QVBoxLayout* m_whole_layout;
    QHBoxLayout* m_top_layout;
};
