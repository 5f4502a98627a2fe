#pragma once

#include <set>
#include <vector>

#include <QTreeWidgetItem>
#include <QWidget>

#include "ustring/ustring.h"

class QLabel;
class QTreeWidget;

// One folder of the selective-sync tree. Its path is relative to the task's
// folder: "/" for the top, "/a/b" below; the bytes are the folder's own
// name, whatever its text shows of a name that is no valid UTF-8.
class QuilTreeWidgetItem : public QTreeWidgetItem {
public:
    enum Type {
        kOnServer = 1,   // the server listed it
        kLocal = 2,      // it exists here and the global filter lets it through
        kStoredRule = 4, // the session filter excludes it
    };
    static const char kFakeNode[]; // the placeholder standing for a folder's own files

    QuilTreeWidgetItem() = default;
    ~QuilTreeWidgetItem() override = default;

    void setPath(const ustring& path) { m_path = path; }
    ustring getPath() const { return m_path; }
    void setType(int bits) { m_type |= bits; }
    int getType() const { return m_type; }
    bool hasChildFakeNode() const { return m_child_fake_node != nullptr; }
    QuilTreeWidgetItem* getChildFakeNode() const { return m_child_fake_node; }
    void setChildFakeNode(QuilTreeWidgetItem* node) { m_child_fake_node = node; }
    bool isFakeNode() const { return m_path == ustring(kFakeNode); }

private:
    ustring m_path;
    int m_type = 0;
    QuilTreeWidgetItem* m_child_fake_node = nullptr; // owned by this item as its child
};

// Sets up a folder item: icon, text, the four flags, the type bits, checked
// or not, and the path below parent_path.
void setTreeWidgetItem(QuilTreeWidgetItem* item, const ustring& parent_path, const ustring& name,
                       bool enable_check_box, int type);

// The "Loading..." box shown over the tree while a listing is out.
class LoadingBar : public QWidget {
    Q_OBJECT
public:
    explicit LoadingBar(QWidget* parent);
};

// The tree of the folder tab, with its loading box.
class FolderChooser : public QWidget {
    Q_OBJECT
public:
    FolderChooser();

    void insertTopLevelItem(QuilTreeWidgetItem* item);
    int topLevelItemCount() const;
    QuilTreeWidgetItem* getTopLevelItem(int index) const;
    QTreeWidget* treeWidget() const { return m_tree_widget; }
    // The loading box shows exactly while the tree is disabled.
    void enableTreeWiget(bool enable);
    QuilTreeWidgetItem* findItem(const ustring& path) const;
    // Merges a listing under parent (the top level without one): a folder
    // already there keeps its check state and gains the new type bits; a new
    // one takes its parent's state. Takes the items.
    void addItems(QuilTreeWidgetItem* parent, std::vector<QuilTreeWidgetItem*> items);
    void addItem(QuilTreeWidgetItem* parent, QuilTreeWidgetItem* item);
    void addFakeChildNode(QuilTreeWidgetItem* item);
    // Hides the children neither the server nor the disk has shown.
    void hideUnnecessaryChildItem(QuilTreeWidgetItem* item);
    // The topmost unchecked folders below item.
    void traverseUncheckItems(QTreeWidgetItem* item, std::set<ustring>& paths) const;
    void adjustLoadingBarPosition();

signals:
    void itemExpanded(QTreeWidgetItem* item);
    void itemSelectionChanged();

private slots:
    void updateFakeNode(QTreeWidgetItem* item, int column);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QuilTreeWidgetItem* findBelow(QTreeWidgetItem* from, const ustring& path) const;
    static void setDisabledByType(QuilTreeWidgetItem* item);

    QTreeWidget* m_tree_widget;
    LoadingBar* m_loading_bar;
};
