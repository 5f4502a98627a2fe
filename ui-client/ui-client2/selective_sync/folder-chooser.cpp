/*
 * Keeps the check-box tree from which a session's excluded folders are read. Listings come in one
 * level at a time through addItems and addItem, which match folders by path and merge what is
 * known about them. Qt works out a folder's check state from its children, so both methods first
 * give the parent a hidden placeholder child that stands for the files directly inside it.
 * updateFakeNode adjusts that placeholder as check states change, and traverseUncheckItems passes
 * over it when it reads the unchecked folders back out.
 */
#include "ui-client/ui-client2/selective_sync/folder-chooser.h"

#include <unordered_map>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

using settings::Scaled;
using settings::ScaledSheet;

const char QuilTreeWidgetItem::kFakeNode[] = ":quil_fake_node";

namespace {

constexpr Qt::ItemFlags kFolderFlags =
    Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate;

// The cast is unchecked: every item put into this tree has to be a QuilTreeWidgetItem.
QuilTreeWidgetItem* Child(QTreeWidgetItem* item, int i)
{
    return static_cast<QuilTreeWidgetItem*>(item->child(i));
}

} // namespace

void setTreeWidgetItem(QuilTreeWidgetItem* item, const ustring& parent_path, const ustring& name,
                       bool enable_check_box, int type)
{
    // One image for every folder: a level of thousands reads it once.
    static const QIcon folder_icon(DPIinfo::getInstance().getScaledPixmap(DPIinfo::BT_FOLDER));
    item->setIcon(0, folder_icon);
    const QString text = QString::fromUtf8(name.c_str(), static_cast<int>(name.size()));
    item->setText(0, text);
    item->setData(0, Qt::AccessibleTextRole, text);
    item->setFlags(kFolderFlags);
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    item->setType(type);
    item->setCheckState(0, enable_check_box ? Qt::Checked : Qt::Unchecked);
    // The top folder's path already ends in the separator: "/" and "a" give "/a", while "/a" and
    // "b" give "/a/b".
    item->setPath(parent_path == ustring("/") ? parent_path + name : parent_path + ustring("/") + name);
}

LoadingBar::LoadingBar(QWidget* parent) : QWidget(parent)
{
    auto* box = new QWidget(this);
    box->setStyleSheet(ScaledSheet(QStringLiteral("QWidget { background-color : #414141; border-width : 1px; "
                                                  "border-color:#2c2c2c; border-style : double;}")));
    auto* icon = new QLabel(box);
    icon->setStyleSheet(QStringLiteral("QLabel { border: none; }"));
    const QPixmap loading = DPIinfo::getInstance().getScaledPixmap(DPIinfo::LOADING);
    icon->setPixmap(loading);
    icon->setGeometry(Scaled(15), Scaled(6), Scaled(18), Scaled(18));
    auto* text = new QLabel(StrTable::LoadStr(StrTable::loading), box);
    text->setStyleSheet(ScaledSheet(QStringLiteral(
        "QLabel { background-color : #414141; font-size : 12px; color : #ffffff; border: none;}")));
    text->setWordWrap(false);
    text->adjustSize();
    text->setGeometry(Scaled(40), Scaled(6), text->width(), Scaled(18));
    const QSize size(text->width() + Scaled(60), Scaled(30));
    box->setFixedSize(size);
    setFixedSize(size);
    move(Scaled(80), Scaled(100));
}

// The loading box is in no layout, so it floats over the tree and has to be positioned by hand.
FolderChooser::FolderChooser() : m_tree_widget(new QTreeWidget), m_loading_bar(new LoadingBar(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    auto* inner_layout = new QHBoxLayout(inner);
    inner_layout->setContentsMargins(Scaled(1), Scaled(1), Scaled(1), Scaled(1));
    inner_layout->addWidget(m_tree_widget);
    layout->addWidget(inner);

    m_tree_widget->setHeaderHidden(true);
    m_tree_widget->header()->setStretchLastSection(false);
    m_tree_widget->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_tree_widget->setRootIsDecorated(false);
    m_tree_widget->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_tree_widget->setFrameShape(QFrame::NoFrame);
    m_tree_widget->setStyleSheet(
        ScaledSheet(QStringLiteral(
            "QWidget { border: none; }\n QTreeWidget { font-size: 12px; color: #505A64; }\n")) +
        settings::ScaledSheet(DPIinfo::SCROLLBAR));
    m_loading_bar->hide();

    connect(m_tree_widget, &QTreeWidget::itemExpanded, this, &FolderChooser::itemExpanded);
    // Listens to clicks rather than to state changes, so filling the tree from code doesn't count
    // as a choice by the user.
    connect(m_tree_widget, &QTreeWidget::itemClicked, this, [this] { emit itemSelectionChanged(); });
    connect(m_tree_widget, &QTreeWidget::itemChanged, this, &FolderChooser::updateFakeNode);
}

void FolderChooser::insertTopLevelItem(QuilTreeWidgetItem* item)
{
    m_tree_widget->insertTopLevelItem(0, item);
}

int FolderChooser::topLevelItemCount() const
{
    return m_tree_widget->topLevelItemCount();
}

QuilTreeWidgetItem* FolderChooser::getTopLevelItem(int index) const
{
    return static_cast<QuilTreeWidgetItem*>(m_tree_widget->topLevelItem(index));
}

void FolderChooser::enableTreeWiget(bool enable)
{
    m_tree_widget->setEnabled(enable);
    m_loading_bar->setVisible(!enable);
    // The tree's container became a child of this widget after the loading box did, so the box
    // lies beneath it until raised.
    if (!enable)
        m_loading_bar->raise();
    m_tree_widget->setFocus();
}

QuilTreeWidgetItem* FolderChooser::findItem(const ustring& path) const
{
    if (topLevelItemCount() == 0)
        return nullptr;
    QuilTreeWidgetItem* top = getTopLevelItem(0);
    if (path == ustring("/"))
        return top;
    return findBelow(top, path);
}

// Follows the path's own folders down rather than searching the whole tree:
// a tree of many listed levels answers as fast as one of a few.
QuilTreeWidgetItem* FolderChooser::findBelow(QTreeWidgetItem* from, const ustring& path) const
{
    for (int i = 0; i < from->childCount(); ++i) {
        QuilTreeWidgetItem* child = Child(from, i);
        if (child->isFakeNode())
            continue;
        const std::string own = child->getPath().str();
        const std::string& wanted = path.str();
        if (own == wanted)
            return child;
        // The slash test keeps similar names apart: for "/ab/c", the child "/a" is a prefix but
        // 'b' follows it, while "/ab" is followed by '/' and is entered.
        if (wanted.size() > own.size() && wanted.compare(0, own.size(), own) == 0 &&
            wanted[own.size()] == '/')
            return findBelow(child, path);
    }
    return nullptr;
}

// An item is disabled while the stored rule is its sole bit: type 4 is greyed out, but 6, a rule
// plus a local folder, is usable. Call this after setType.
void FolderChooser::setDisabledByType(QuilTreeWidgetItem* item)
{
    item->setDisabled(item->getType() == QuilTreeWidgetItem::kStoredRule);
}

// With a parent, the paths within items must differ from one another, as they are compared with
// the earlier children only. An item whose path is already there is deleted, so callers must not
// keep its pointer.
void FolderChooser::addItems(QuilTreeWidgetItem* parent, std::vector<QuilTreeWidgetItem*> items)
{
    if (!parent) {
        for (QuilTreeWidgetItem* item : items)
            m_tree_widget->addTopLevelItem(item);
        return;
    }
    addFakeChildNode(parent);
    // One pass over the children, so that a level of thousands merges in
    // linear time.
    std::unordered_map<std::string, QuilTreeWidgetItem*> existing;
    for (int i = 0; i < parent->childCount(); ++i)
        existing.emplace(Child(parent, i)->getPath().str(), Child(parent, i));
    // A partly checked parent counts as checked, and so does the top folder in any state, so new
    // folders start unchecked only below an excluded one.
    const Qt::CheckState state = parent->getPath() == ustring("/") || parent->checkState(0) != Qt::Unchecked
                                     ? Qt::Checked
                                     : Qt::Unchecked;
    QList<QTreeWidgetItem*> added;
    for (QuilTreeWidgetItem* item : items) {
        const auto found = existing.find(item->getPath().str());
        if (found != existing.end()) {
            QuilTreeWidgetItem* child = found->second;
            child->setHidden(false);
            child->setType(item->getType());
            setDisabledByType(child);
            delete item;
            continue;
        }
        item->setCheckState(0, state);
        setDisabledByType(item);
        added.append(item);
    }
    parent->addChildren(added);
    if (parent->childCount() > 0) {
        parent->setExpanded(true);
        m_tree_widget->sortItems(0, Qt::AscendingOrder);
    }
}

// Unlike addItems, this lets an item that arrives unchecked stay so under a checked parent, as an
// excluded folder needs. A folder already present keeps its check state and gains the type bits.
void FolderChooser::addItem(QuilTreeWidgetItem* parent, QuilTreeWidgetItem* item)
{
    if (!parent) {
        insertTopLevelItem(item);
        return;
    }
    addFakeChildNode(parent);
    for (int i = 0; i < parent->childCount(); ++i) {
        QuilTreeWidgetItem* child = Child(parent, i);
        if (child->getPath() == item->getPath()) {
            child->setType(item->getType());
            setDisabledByType(child);
            delete item;
            return;
        }
    }
    // A checked child would make Qt show the excluded parent as partly checked, and it would no
    // longer count as excluded.
    if (parent->checkState(0) == Qt::Unchecked)
        item->setCheckState(0, Qt::Unchecked);
    else if (item->checkState(0) != Qt::Unchecked)
        item->setCheckState(0, Qt::Checked);
    parent->addChild(item);
    setDisabledByType(item);
    m_tree_widget->sortItems(0, Qt::AscendingOrder);
}

// Without this node a folder whose sub-folders are all unchecked would turn unchecked itself, and
// its own files would be excluded too. With "/a/b" and "/a/c" unchecked and the node checked, "/a"
// stays partly checked.
void FolderChooser::addFakeChildNode(QuilTreeWidgetItem* item)
{
    if (item->hasChildFakeNode())
        return;
    auto* fake = new QuilTreeWidgetItem;
    fake->setText(0, QString::fromLatin1(QuilTreeWidgetItem::kFakeNode));
    fake->setPath(ustring(QuilTreeWidgetItem::kFakeNode));
    fake->setFlags(kFolderFlags);
    // Takes the folder's present state, so that adding the node doesn't change it.
    fake->setCheckState(0, item->checkState(0) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked);
    item->addChild(fake);
    item->setChildFakeNode(fake);
    // setHidden has no effect on an item outside a tree, so it follows addChild, and the folder
    // itself must already be in the tree.
    fake->setHidden(true);
}

// Hidden items stay in the tree, so traverseUncheckItems still finds them and the rule for a
// folder seen nowhere is kept. Type 4 is hidden, type 6 is not.
void FolderChooser::hideUnnecessaryChildItem(QuilTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i) {
        QuilTreeWidgetItem* child = Child(item, i);
        if (!child->isFakeNode() &&
            (child->getType() & (QuilTreeWidgetItem::kOnServer | QuilTreeWidgetItem::kLocal)) == 0)
            child->setHidden(true);
    }
}

// Stops at an unchecked folder, since its exclusion stands for what lies below it. Adds to paths
// without clearing it, and doesn't report item itself.
void FolderChooser::traverseUncheckItems(QTreeWidgetItem* item, std::set<ustring>& paths) const
{
    for (int i = 0; i < item->childCount(); ++i) {
        QuilTreeWidgetItem* child = Child(item, i);
        if (child->checkState(0) == Qt::Unchecked && !child->isFakeNode())
            paths.insert(child->getPath());
        else
            traverseUncheckItems(child, paths);
    }
}

void FolderChooser::adjustLoadingBarPosition()
{
    m_loading_bar->move((width() - m_loading_bar->width()) / 2, (height() - m_loading_bar->height()) / 2);
}

void FolderChooser::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    adjustLoadingBarPosition();
}

void FolderChooser::updateFakeNode(QTreeWidgetItem* changed, int)
{
    auto* item = static_cast<QuilTreeWidgetItem*>(changed);
    QuilTreeWidgetItem* fake = item->getChildFakeNode();
    if (!fake)
        return;
    // Checking one sub-folder of an excluded folder brings back the folder's own files too.
    // Unchecking that sub-folder again leaves the node checked, so the folder stays partly
    // checked.
    if (item->checkState(0) == Qt::PartiallyChecked)
        fake->setCheckState(0, Qt::Checked);
    if (item->getPath() == ustring("/") && item->checkState(0) == Qt::Unchecked) {
        // The top folder's own files always sync: unchecking it unchecks
        // its sub-folders only.
        const QSignalBlocker block(m_tree_widget);
        // With the tree's signals blocked, these calls don't re-enter this slot. The loop unchecks
        // the placeholder as well, which is why it is checked again afterwards.
        for (int i = 0; i < item->childCount(); ++i)
            item->child(i)->setCheckState(0, Qt::Unchecked);
        fake->setCheckState(0, Qt::Checked);
    }
}
