#pragma once

#include <array>

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QSignalMapper;
class QuilButton;
class QuilIconButton;
class QuilPagingModel;

// A page navigator over a model it does not own: first, five back, five
// page numbers with the current page in the middle, five forward, last,
// the item count and a refresh button.
class QuilPagingBar : public QWidget {
    Q_OBJECT
public:
    QuilPagingBar(QuilPagingModel* model, QWidget* parent);

    // The model's item count, shown; the current page is shown again and
    // the signal is not emitted.
    void setItemCount(int count);
    // Page 1, and the signal.
    void reset();

signals:
    // A page was chosen: the owner reads the model and reloads.
    void sigPageChanged_StartToSyncLog();

private slots:
    void pageClick(int page);
    void refresh();
    void next_5_page();
    void prev_5_page();
    void first_page();
    void last_page();

private:
    void setPage(int page);
    void choose(int page);

    QuilPagingModel* m_paging_model;
    QHBoxLayout* m_paging_layout;
    QHBoxLayout* m_refresh_layout;
    QuilIconButton* m_first_page;
    QuilIconButton* m_previous_5_page;
    QuilIconButton* m_next_5_page;
    QuilIconButton* m_last_page;
    std::array<QuilButton*, 5> m_pages;
    QLabel* m_item_count;
    QuilIconButton* m_refresh;
    QSignalMapper* m_sig_mapper;
};
