#pragma once

#include <cstdint>
#include <set>

#include <QString>
#include <QWidget>

class QLineEdit;
class QTableWidget;
class QuilButton;

// The delete button of one pattern row.
class BlackNameDelBtn : public QWidget {
    Q_OBJECT
public:
    BlackNameDelBtn();

signals:
    void clickedRemove();
};

// The file filter tab of the selective-sync dialog: a largest file size in
// MB and the file-name patterns left out. It only edits; the dialog fills it
// with reload and takes the values back at each sigFilterChanged, which
// only the user's own changes emit.
class FileBasedPanel : public QWidget {
    Q_OBJECT
public:
    FileBasedPanel();

    void reload(uint64_t max_file_size_mb, const std::set<QString>& patterns);
    // The size field; empty or no number reads as 0, no limit.
    uint64_t getFileSizeLineFromEdit() const;
    void setFileSizeLineEdit(uint64_t size_mb);
    const std::set<QString>& getBlockFileNameList() const { return m_block_name_list; }

signals:
    void sigFilterChanged();

private slots:
    void addNewFilter();
    void delFilter(int row);

private:
    void initializeFileNameTable();
    void refreshTable();
    void addTableWidgetItem(const QString& pattern);

    QLineEdit* m_file_size_edit;
    QTableWidget* m_table_widget;
    QLineEdit* m_file_name_edit;
    QuilButton* m_btn_add;
    std::set<QString> m_block_name_list; // sorted, unique
};
