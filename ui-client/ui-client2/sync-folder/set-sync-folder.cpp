/*
 * Shows the local folders and the server's shares side by side and keeps the chosen pair in
 * m_local_sync_path and m_server_sync_path, telling the wizard of each change by a signal.
 * initialize() builds both panes and may be called again. Local folders are read when an item is
 * opened, and each is checked for use as a sync folder. Creating and renaming share one state,
 * m_edit_folder_item and m_is_add_folder: an editor is opened on the item, and the disk is changed
 * once it closes. Tree signals are blocked while items are rearranged, and must be live again
 * before focusLocalPath runs.
 */
#include "ui-client/ui-client2/sync-folder/set-sync-folder.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QVector>

#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/policy/policy.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/file-system-tree-widget-item.h"
#include "ui-client/ui-client2/component/quil-folder-chooser.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/component/quil-tree-widget.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/selective_sync/selective-sync-dialog.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const char kComp[] = "set_sync_folder";
const char kHomeShare[] = "home";
const char kHomeText[] = "Driftvale (home)";
// The folder's own name as the disk has it; the text may differ (a control
// character is shown as a replacement mark).
const int kNameRole = Qt::UserRole + 1;

// Bytes that are not valid UTF-8 become replacement marks, so the conversion cannot always be
// undone; insertSubItemToLocalTree relies on this to find such names.
QString FromBytes(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size()));
}

std::string ToBytes(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// A name from the disk or a server, shown on one line as the plain text it
// is: a line break or another control character becomes a replacement mark.
QString Shown(QString name)
{
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    return name;
}

// Keeps the root from getting a second slash: "/" and "home" give "/home", "/home" and "ann" give
// "/home/ann".
QString Joined(const QString& parent, const QString& name)
{
    return parent.endsWith('/') ? parent + name : parent + '/' + name;
}

// Without a slash lastIndexOf gives -1, so the text is returned whole; a path that ends in a slash
// gives an empty name.
QString LastName(const QString& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// Falls back to the path as given when it cannot be resolved, so callers get a path in either
// case.
QString RealPath(const QString& path)
{
    ustring real(ToBytes(path));
    return SHAPIGetRealPath(real) == 0 ? FromBytes(real.str()) : path;
}

// The system folders of another platform's environment, never offered.
QStringList SystemFolders()
{
    QStringList folders;
    for (const char* name : {"ALLUSERSPROFILE", "windir", "ProgramFiles(x86)", "ProgramW6432"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            folders << value;
    }
    return folders;
}

bool InSystemFolder(const QString& path, const QStringList& system_folders)
{
    for (const QString& folder : system_folders) {
        if (path.startsWith(folder))
            return true;
    }
    return false;
}

// Storing an empty QVariant removes the item's own colour, so that the tree's normal text colour
// applies again.
void SetGrey(QTreeWidgetItem* item, bool grey)
{
    if (grey)
        item->setForeground(0, QBrush(QColor(200, 200, 200, 255)));
    else
        item->setData(0, Qt::ForegroundRole, QVariant());
}

// One pane: the tree in a titled frame with its button, at the pairing
// widget's size; the tree is known to the accessibility bus by the title,
// the button by what it does.
QuilFolderChooser* MakePane(QuilTreeWidget* tree, const QString& title, int title_icon, int button_icon,
                            int button_text)
{
    const DPIinfo& dpi = DPIinfo::getInstance();
    tree->setAccessibleName(title);
    auto* pane = new QuilFolderChooser(tree);
    pane->setShowTitle(true);
    pane->setShowActionBtn(true);
    pane->setTitleIcon(dpi.getScaledPixmap(title_icon));
    pane->setTitleText(title);
    pane->setActionBtnIcon(dpi.getScaledPixmap(button_icon));
    pane->setActionBtnToolTip(StrTable::LoadStr(button_text));
    pane->initializeView();
    pane->setFixedSize(style::Scaled(260), style::Scaled(230));
    return pane;
}

// Null for a null item as well as for one of another type, so callers need a single check.
FileSystemTreeWidgetItem* AsFolder(QTreeWidgetItem* item)
{
    return dynamic_cast<FileSystemTreeWidgetItem*>(item);
}

} // namespace

// m_policy stays null when the parent is no SharePagePolicy, and the methods that pass calls on to
// it check for that. The mount check has an interval of 0: it runs once control is back in the
// event loop, and several starts before then end in one check.
SetSyncFolder::SetSyncFolder(bool running_mode, QWidget* parent, LocalFolderAccess access)
    : QWidget(parent), m_policy(dynamic_cast<SharePagePolicy*>(parent)), m_access(std::move(access)),
      m_running_mode(running_mode)
{
    m_mount_check.setSingleShot(true);
    m_mount_check.setInterval(0);
    connect(&m_mount_check, &QTimer::timeout, this, &SetSyncFolder::slotCheckMountPoint);
}

SetSyncFolder::~SetSyncFolder() = default;

void SetSyncFolder::initialize(const ServerInfo& info, const ConnectionEntry& conn)
{
    // The old choice and the item being named belong to the trees deleted below, so they are
    // forgotten first.
    m_local_sync_path.clear();
    m_server_sync_path.clear();
    m_edit_folder_item = nullptr;
    m_is_add_folder = false;
    if (m_page_h_layout) {
        // The trees and their items go with their choosers.
        delete m_sync_icon_label;
        delete m_server_folder_chooser;
        delete m_local_folder_chooser;
        // A widget holds one layout at a time: the old one must be gone before the new one is
        // created on this widget.
        delete m_page_h_layout;
    }
    m_page_h_layout = new QHBoxLayout(this);
    m_page_h_layout->setContentsMargins(style::Scaled(8), 0, style::Scaled(8), 0);
    m_page_h_layout->setSpacing(0);
    initializeLocalTree(FromBytes(conn.connection_info.computer_name.str()));
    m_sync_icon_label = new QLabel;
    m_sync_icon_label->setPixmap(DPIinfo::getInstance().getScaledPixmap(DPIinfo::WIZARD_TREE_SYNC_ICON));
    m_page_h_layout->addWidget(m_sync_icon_label, 0);
    initializeServerTree(info);
}

// The signals are connected before the tree is filled, because focusLocalPath opens folders and
// depends on slotLocalItemExpanded to read their children. In the first-run form the home folder
// is thus already chosen, and sigLocalItemChanged_StartToWizard emitted, before initialize()
// builds the server pane.
void SetSyncFolder::initializeLocalTree(const QString& computer_name)
{
    m_local_tree = new QuilTreeWidget(nullptr);
    m_local_tree->setFocusPolicy(Qt::StrongFocus);
    // Names are edited only through editLocalItem and the add button.
    m_local_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_local_folder_chooser = MakePane(m_local_tree, Shown(computer_name), DPIinfo::WIZARD_TREE_PC_ICON,
                                      DPIinfo::WIZARD_TREE_ADD_FOLDER_ICON, StrTable::new_folder);
    m_page_h_layout->addWidget(m_local_folder_chooser, 0);
    m_local_tree->setFocus();

    connect(m_local_tree, &QTreeWidget::itemExpanded, this, &SetSyncFolder::slotLocalItemExpanded);
    connect(m_local_tree, &QTreeWidget::currentItemChanged, this, &SetSyncFolder::slotLocalItemChanged);
    connect(m_local_tree, &QuilTreeWidget::sigKeyPressEvent, this, &SetSyncFolder::slotKeyPressed);
    // Keys typed while a name is edited go to the editor, not the tree, so they arrive through the
    // delegate. Its closeEditor signal is what brings a finished naming to slotEditingItemClosed.
    if (auto* delegate = qobject_cast<ItemDelegate*>(m_local_tree->itemDelegate())) {
        connect(delegate, &ItemDelegate::sigKeyPressed, this, &SetSyncFolder::slotKeyPressed);
        connect(delegate, &QAbstractItemDelegate::closeEditor, this, &SetSyncFolder::slotEditingItemClosed);
    }
    connect(m_local_folder_chooser, &QuilFolderChooser::sigActionBtnClicked, this,
            &SetSyncFolder::slotAddNewFolder);

    initializeLocalDrives();
    if (!m_running_mode) {
        focusLocalPath(m_access.home, QAbstractItemView::PositionAtTop);
        if (QTreeWidgetItem* home = m_local_tree->currentItem())
            home->setExpanded(true);
    }
}

void SetSyncFolder::initializeServerTree(const ServerInfo& info)
{
    m_server_tree = new QuilTreeWidget(nullptr);
    m_server_folder_chooser = MakePane(m_server_tree, Shown(info.server_name), DPIinfo::WIZARD_TREE_BH_ICON,
                                       DPIinfo::WIZARD_TREE_SHOW_INFORMATION, StrTable::msg_info);
    m_page_h_layout->addWidget(m_server_folder_chooser, 1, Qt::AlignLeft);

    // Both signals are needed: on a mouse press Qt moves the current item before it updates the
    // selection, which is what the slot reads, so the click reports the final state. Keyboard
    // moves produce no click.
    connect(m_server_tree, &QTreeWidget::itemClicked, this, &SetSyncFolder::slotServerItemChanged);
    connect(m_server_tree, &QTreeWidget::currentItemChanged, this, &SetSyncFolder::slotServerItemChanged);
    connect(m_server_folder_chooser, &QuilFolderChooser::sigActionBtnClicked, this,
            &SetSyncFolder::sigShowHint_StartToWizard);
    initializeServerFolder(info);
}

// Fills the pane with the shares in info.list. An item's path keeps the share's real name, which
// becomes m_server_sync_path, while its text may be the home title or carry the read-only mark.
// Shares that already have a task on this connection are shown grey and cannot be selected.
void SetSyncFolder::initializeServerFolder(const ServerInfo& info)
{
    m_server_tree->clear();
    m_server_tree->setTextElideMode(Qt::ElideNone);
    QVector<SessionInfo> tasks;
    BHManager::getInstance()->getSessionListByConnId(info.conn_id, tasks);
    std::set<std::string> used;
    for (const SessionInfo& task : tasks)
        used.insert(task.share_name.str());

    // The tip gets a line break after the first blank that has at least 50 characters before it on
    // its line: with blanks at positions 47 and 53, counted from 0, the break follows the one at
    // 53.
    const QString read_only = " (" + StrTable::LoadStr(StrTable::read_only) + ")";
    const QString read_only_tip =
        StrTable::LoadStr(StrTable::read_only_tooltip).replace(QRegularExpression("(.{50}\\s)"), "\\1\n");
    QList<QTreeWidgetItem*> items;
    for (const View& view : info.list) {
        const QString name = FromBytes(view.name.str());
        auto* item = new FileSystemTreeWidgetItem;
        item->setPath(name);
        if (name == kHomeShare) {
            item->setText(0, kHomeText);
        } else if (view.is_ro) {
            item->setText(0, Shown(name) + read_only);
            item->setToolTip(0, read_only_tip);
        } else {
            item->setText(0, Shown(name));
        }
        item->setRO(view.is_ro);
        item->setIsUsed(false);
        // An item that is not selectable does not appear in selectedItems(), so
        // slotServerItemChanged cannot take a used share as the choice. This tip replaces the
        // read-only one.
        if (used.count(view.name.str())) {
            item->setIsUsed(true);
            item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
            item->setToolTip(0, StrTable::LoadStr(StrTable::share_enabled));
            SetGrey(item, true);
        }
        items.append(item);
    }
    m_server_tree->addTopLevelItems(items);
    m_server_tree->resizeColumnToContents(0);
    focusServerPath();
}

// Preselects the home share. When it is missing or already used by a task, no share is preselected
// and the user has to choose one.
void SetSyncFolder::focusServerPath()
{
    for (int i = 0; i < m_server_tree->topLevelItemCount(); ++i) {
        auto* item = AsFolder(m_server_tree->topLevelItem(i));
        if (!item || item->getPath() != kHomeShare || item->text(0) != kHomeText)
            continue;
        if (item->flags() & Qt::ItemIsSelectable) {
            m_server_tree->setCurrentItem(item);
            m_server_tree->scrollToItem(item, QAbstractItemView::PositionAtTop);
        }
        return;
    }
}

// Adds the file system roots as top-level items, with their children still unread. A root that
// fails the check is marked invalid but not greyed: it can be opened, yet choosing it leaves
// m_local_sync_path empty.
void SetSyncFolder::initializeLocalDrives()
{
    for (const QFileInfo& drive : QDir::drives()) {
        const QString root = RealPath(drive.absoluteFilePath());
        auto* item = new FileSystemTreeWidgetItem;
        item->setText(0, root);
        item->setData(0, kNameRole, root);
        item->setPath(root);
        m_local_tree->addTopLevelItem(item);
        item->setInvalidSyncFolder(checkDir(root) != 0);
        insertFakeSubItem(item);
    }
}

// The flag means "children not read yet"; loadLocalChildren clears it and lets the arrow depend on
// real children from then on.
void SetSyncFolder::insertFakeSubItem(FileSystemTreeWidgetItem* item)
{
    // An arrow without a child: the view draws none for a hidden child.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    item->setFakeChildExist(true);
}

// Reads the folder on each opening, so folders created since the last one are added.
void SetSyncFolder::slotLocalItemExpanded(QTreeWidgetItem* expanded)
{
    FileSystemTreeWidgetItem* item = AsFolder(expanded);
    if (!item)
        return;
    const bool first = item->isFakeChildExist();
    loadLocalChildren(item);
    // The first read found nothing to show or failed: the item is closed again, and its arrow goes
    // with the flag already cleared. The blocker keeps the collapse from being signalled.
    if (first && item->childCount() == 0) {
        const QSignalBlocker block(m_local_tree);
        item->setExpanded(false);
    }
    m_local_tree->resizeColumnToContents(0);
}

void SetSyncFolder::loadLocalChildren(FileSystemTreeWidgetItem* item)
{
    if (item->isFakeChildExist()) {
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        item->setFakeChildExist(false);
    }
    insertSubItemToLocalTree(item);
}

// Adds the sub-folders that have no item yet and sorts the whole list. Existing items are left
// alone, which keeps their opened children and the item being named; an item whose folder has gone
// from the disk stays.
void SetSyncFolder::insertSubItemToLocalTree(FileSystemTreeWidgetItem* parent)
{
    std::vector<std::string> names;
    if (m_access.list_folders(ToBytes(parent->getPath()), names) != 0) {
        LOG_WARNING(kComp, "Cannot list the folders of %s: %s", parent->getPath().toUtf8().constData(),
                    strerror(errno));
        return;
    }
    // A folder that is, holds or lies in a task's folder has a parent that
    // does too: below a parent without one no child needs the query.
    const bool may_conflict = isTaskFolderConflict(parent->getPath());
    const QStringList system_folders = SystemFolders();
    QSet<QString> known;
    for (int i = 0; i < parent->childCount(); ++i) {
        if (const FileSystemTreeWidgetItem* child = AsFolder(parent->child(i)))
            known.insert(child->getPath());
    }
    for (const std::string& name_bytes : names) {
        // Hidden folders are not offered.
        if (name_bytes.empty() || name_bytes[0] == '.')
            continue;
        const QString name = FromBytes(name_bytes);
        // A name that is not UTF-8 has no path a sync task could hold: it
        // is shown, but neither chosen nor opened.
        const bool readable = ToBytes(name) == name_bytes;
        // The parent's path is resolved and links are not listed: the
        // folder's path is already its real path.
        const QString real = Joined(parent->getPath(), name);
        if (known.contains(QDir::toNativeSeparators(real)) || InSystemFolder(real, system_folders))
            continue;
        auto* item = new FileSystemTreeWidgetItem;
        item->setText(0, Shown(name));
        item->setData(0, kNameRole, name);
        item->setPath(real);
        parent->addChild(item);
        if (readable) {
            markChecked(item, may_conflict);
            insertFakeSubItem(item);
        } else {
            item->setInvalidSyncFolder(true);
            SetGrey(item, true);
        }
    }
    parent->sortChildren(0, Qt::AscendingOrder);
}

// Pass false for may_conflict only when the parent is known to have no conflict; it saves one
// database query per child. Callers that do not know pass true.
void SetSyncFolder::markChecked(FileSystemTreeWidgetItem* item, bool may_conflict)
{
    const bool invalid = checkFolder(item->getPath(), may_conflict) != 0;
    item->setInvalidSyncFolder(invalid);
    SetGrey(item, invalid);
}

bool SetSyncFolder::isTaskFolderConflict(const QString& dir) const
{
    // The query gets the folder without its closing slash, "/data/" as "/data"; the root becomes
    // an empty string.
    QString folder = dir;
    if (folder.endsWith('/'))
        folder.chop(1);
    // A failed query counts as no conflict.
    bool conflict = false;
    SystemDB::isSyncFolderConflict(ustring(ToBytes(folder)), conflict, {});
    return conflict;
}

int SetSyncFolder::checkDir(QString dir)
{
    return checkFolder(dir, true);
}

// Returns 0 when the folder can be used, or the first reason against it: 1 for a conflict with a
// task's folder, 2 for a lock, 4 for an invalid sync folder. A path that does not exist passes
// once the conflict check is done. The callers here test only for 0.
int SetSyncFolder::checkFolder(const QString& dir, bool may_conflict) const
{
    const std::string path = ToBytes(dir);
    if (may_conflict && isTaskFolderConflict(dir)) {
        LOG_DEBUG(kComp, "%s is a conflict sync folder", path.c_str());
        return 1;
    }
    if (!IsFileExist(ustring(path)))
        return 0;
    if (isFileLocked(ustring(path), 6)) {
        LOG_DEBUG(kComp, "%s is blocked by isFileLocked", path.c_str());
        return 2;
    }
    if (!IsValidSyncFolder(ustring(path))) {
        LOG_DEBUG(kComp, "%s is not valid sync folder", path.c_str());
        return 4;
    }
    return 0;
}

// Walks down from a top-level item, one path part at a time, opening each folder so that its
// children are read. "/home/ann" splits into "", "home" and "ann"; the empty first part matches
// the first top-level item, then "home" and "ann" are looked up among the children. If a part is
// missing, the deepest folder found stays focused. The tree's signals must not be blocked here, or
// unread folders would stay empty.
void SetSyncFolder::focusLocalPath(const QString& path, QAbstractItemView::ScrollHint hint)
{
    const QStringList parts = path.split('/');
    QTreeWidgetItem* current = nullptr;
    for (int i = 0; i < m_local_tree->topLevelItemCount() && !current; ++i) {
        if (m_local_tree->topLevelItem(i)->text(0).startsWith(parts.first()))
            current = m_local_tree->topLevelItem(i);
    }
    if (!current) {
        LOG_ERROR(kComp, "Cannot expand item to %s", parts.first().toUtf8().constData());
        return;
    }
    // Each step down makes its folder the current one, so m_local_sync_path follows; the mount
    // check, being delayed, sees only the last path.
    m_local_tree->setCurrentItem(current);
    for (int part = 1; part < parts.size(); ++part) {
        if (!current->isExpanded())
            current->setExpanded(true);
        // Nothing could be listed below this folder, so the walk ends here with the folder closed.
        if (current->childCount() == 0) {
            current->setExpanded(false);
            break;
        }
        QTreeWidgetItem* match = nullptr;
        for (int i = 0; i < current->childCount() && !match; ++i) {
            // Compared by the name on the disk, since the text may hold replacement marks.
            if (current->child(i)->data(0, kNameRole).toString() == parts[part])
                match = current->child(i);
        }
        if (!match) {
            LOG_ERROR(kComp, "Cannot expand item to %s", parts[part].toUtf8().constData());
            break;
        }
        m_local_tree->setCurrentItem(match);
        current = match;
    }
    QScrollBar* bar = m_local_tree->horizontalScrollBar();
    // scrollToItem may also move the tree sideways. The old position is put back, and
    // makeItemVisible then moves it only if the item would be out of sight.
    const int scrolled = bar->value();
    m_local_tree->scrollToItem(current, hint);
    bar->setValue(scrolled);
    makeItemVisible(m_local_tree, current);
}

// Scrolls sideways when the item starts left of the view or has less than 100 scaled pixels to its
// right, and puts its start in the middle. With a width of 300, factor 1, the bar at 0 and x at
// 250, 350 exceeds 300, so the bar goes to 250 + 0 - 150 = 100 and the item starts at 150.
void SetSyncFolder::makeItemVisible(QTreeWidget* tree, QTreeWidgetItem* item)
{
    const int width = tree->viewport()->width();
    QScrollBar* bar = tree->horizontalScrollBar();
    const int x = tree->visualItemRect(item).x();
    if (x < 0 || x + 100 * style::Factor() > width)
        bar->setValue(x + bar->value() - width / 2);
}

// Takes the new current folder as the local choice. A folder that cannot be synced empties the
// choice, but the signal is still sent so that the wizard learns of it. Without a current item the
// last choice is kept.
void SetSyncFolder::slotLocalItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    static_cast<void>(previous);
    FileSystemTreeWidgetItem* item = AsFolder(current);
    if (!item)
        return;
    // A naming left with an empty text is dropped once another folder is chosen. This may delete
    // the edited item, which is why it must not be the item handled below.
    if (m_edit_folder_item && m_edit_folder_item != item && m_edit_folder_item->text(0).isEmpty() &&
        item->getPath() != m_local_sync_path)
        clearEditingItem();
    if (item->isInvalidSyncFolder()) {
        m_local_sync_path.clear();
    } else {
        m_local_sync_path = item->getPath();
        m_mount_check.start();
    }
    emit sigLocalItemChanged_StartToWizard();
}

// Runs after the tree has finished handling the change. The choice is read now, not when the timer
// was started, and may have been emptied since. If the file system's type cannot be read, no
// message is shown.
void SetSyncFolder::slotCheckMountPoint()
{
    if (m_local_sync_path.isEmpty())
        return;
    uint32_t type = 0;
    if (m_access.fs_type(ToBytes(m_local_sync_path), type) == 0 && IsNetworkFileSystemType(type))
        showWarningMsg(StrTable::LoadStr(StrTable::app_name),
                       StrTable::LoadStr(StrTable::msg_network_drive_watch), this);
}

void SetSyncFolder::slotServerItemChanged()
{
    const QList<QTreeWidgetItem*> selected = m_server_tree->selectedItems();
    const FileSystemTreeWidgetItem* item = selected.isEmpty() ? nullptr : AsFolder(selected.first());
    m_server_sync_path = item ? item->getPath() : QString();
    emit sigServerItemChanged_StartToWizard();
}

// Compares without regard to case: with "driftvale" and "Driftvale1" listed, the result is
// "Driftvale2". Only items in the tree count, so a hidden folder or a file of that name shows up
// later, as EEXIST from MakeFolderIn.
QString SetSyncFolder::getNextNewDriftvaleFolderName(const QTreeWidgetItem* parent) const
{
    QSet<QString> taken;
    for (int i = 0; i < parent->childCount(); ++i)
        taken.insert(parent->child(i)->text(0).toCaseFolded());
    QString name = "Driftvale";
    for (int n = 1; taken.contains(name.toCaseFolded()); ++n)
        name = QString("Driftvale%1").arg(n);
    return name;
}

// Puts a new item under the selected folder and opens its editor; the disk is not touched until
// processEditingItemClosed_Add. Until then the item has no path, which also keeps editLocalItem
// away from it.
void SetSyncFolder::slotAddNewFolder()
{
    const QList<QTreeWidgetItem*> selected_items = m_local_tree->selectedItems();
    FileSystemTreeWidgetItem* selected =
        selected_items.isEmpty() ? nullptr : AsFolder(selected_items.first());
    if (!selected)
        return;
    const QSignalBlocker block(m_local_tree);
    QScrollBar* bar = m_local_tree->horizontalScrollBar();
    const int scrolled = bar->value();
    // With signals blocked, opening the folder does not reach slotLocalItemExpanded, so the
    // children are read here. They must be listed before a free name is looked for.
    loadLocalChildren(selected);
    selected->setExpanded(true);
    // One naming at a time: a pending one gets its editor back instead of a second new item.
    if (m_edit_folder_item) {
        m_local_tree->editItem(m_edit_folder_item, 0);
        return;
    }
    if (selected->getPath().isEmpty())
        return;
    m_local_tree->scrollToItem(selected, QAbstractItemView::PositionAtTop);
    auto* item = new FileSystemTreeWidgetItem;
    item->setText(0, getNextNewDriftvaleFolderName(selected));
    selected->insertChild(0, item);
    insertFakeSubItem(item);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_local_tree->resizeColumnToContents(0);
    m_local_tree->editItem(item, 0);
    bar->setValue(scrolled);
    makeItemVisible(m_local_tree, item);
    m_edit_folder_item = item;
    m_is_add_folder = true;
}

// Receives keys from both the tree and the name editor. Escape drops the pending naming at once,
// so the editor's closing then finds no item and does nothing.
void SetSyncFolder::slotKeyPressed(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F2)
        editLocalItem();
    else if (event->key() == Qt::Key_Escape)
        clearEditingItem();
}

// Opens the editor to rename the selected folder. Refused are a second naming, a drive, an item
// without a path and an invalid folder; the last covers folders that conflict with an existing
// task.
void SetSyncFolder::editLocalItem()
{
    if (m_edit_folder_item)
        return;
    const QList<QTreeWidgetItem*> selected = m_local_tree->selectedItems();
    FileSystemTreeWidgetItem* item = selected.isEmpty() ? nullptr : AsFolder(selected.first());
    if (!item || item->getPath().isEmpty() || item->isInvalidSyncFolder() || !item->parent())
        return;
    const QSignalBlocker block(m_local_tree);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    m_local_tree->editItem(item, 0);
    item->setSelected(false);
    m_edit_folder_item = item;
    m_is_add_folder = false;
}

// Both handlers take the new name from the item's text, so the editor's text must have been stored
// in the item before this runs.
void SetSyncFolder::slotEditingItemClosed()
{
    if (m_is_add_folder)
        processEditingItemClosed_Add();
    else
        processEditingItemClosed_Modify();
}

// Creates the folder under the typed name and turns the edited item into an ordinary one. An empty
// name cancels, and any error removes the item again.
void SetSyncFolder::processEditingItemClosed_Add()
{
    FileSystemTreeWidgetItem* item = m_edit_folder_item;
    FileSystemTreeWidgetItem* parent = item ? AsFolder(item->parent()) : nullptr;
    if (!parent)
        return;
    const QString name = item->text(0);
    if (name.isEmpty()) {
        clearEditingItem();
        return;
    }
    // Name and path are copied before the change, because clearEditingItem deletes the item on
    // failure; item must not be used after that.
    const QString path = Joined(parent->getPath(), name);
    int rc = 0;
    {
        const QSignalBlocker block(m_local_tree);
        rc = MakeFolderIn(ToBytes(parent->getPath()), ToBytes(name));
        if (rc == 0) {
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            item->setData(0, kNameRole, name);
            item->setPath(RealPath(path));
            markChecked(item, true);
            parent->sortChildren(0, Qt::AscendingOrder);
            m_edit_folder_item = nullptr;
            m_is_add_folder = false;
        } else {
            LOG_WARNING(kComp, "Cannot create the folder %s: %s", path.toUtf8().constData(), strerror(rc));
            clearEditingItem();
        }
    }
    if (rc == EEXIST)
        showNameTaken(name);
    // Outside the blocker's scope, as the walk needs the tree's signals. If the name was taken by
    // a folder already listed, that folder is focused; after other errors the walk normally ends
    // at the parent.
    focusLocalPath(QDir::fromNativeSeparators(path), QAbstractItemView::EnsureVisible);
}

// Renames the folder on the disk, then brings its item in line with the new path. If the rename
// fails, the item gets its old name back and the old path is focused.
void SetSyncFolder::processEditingItemClosed_Modify()
{
    FileSystemTreeWidgetItem* item = m_edit_folder_item;
    FileSystemTreeWidgetItem* parent = item ? AsFolder(item->parent()) : nullptr;
    if (!parent)
        return;
    const QString old_path = item->getPath();
    const QString present = LastName(old_path);
    const QString name = item->text(0);
    QString focus = old_path;
    int rc = 0;
    {
        const QSignalBlocker block(m_local_tree);
        // The shown form counts as unchanged too: a name with a tab is edited with a replacement
        // mark in its place, and closing the editor untouched must not rename the folder to that.
        if (name.isEmpty() || name == present || name == Shown(present)) {
            item->setText(0, Shown(present));
        } else if ((rc = RenameFolderIn(ToBytes(parent->getPath()), ToBytes(present), ToBytes(name))) == 0) {
            focus = Joined(parent->getPath(), name);
            item->setText(0, name);
            item->setData(0, kNameRole, name);
            item->setPath(RealPath(focus));
            markChecked(item, true);
            // Sub-folders already listed carry the old path: read them
            // again from the new place when the folder is next opened.
            qDeleteAll(item->takeChildren());
            item->setExpanded(false);
            insertFakeSubItem(item);
            parent->sortChildren(0, Qt::AscendingOrder);
        } else {
            LOG_WARNING(kComp, "Cannot rename %s to %s: %s", old_path.toUtf8().constData(),
                        name.toUtf8().constData(), strerror(rc));
            item->setText(0, Shown(present));
        }
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        m_edit_folder_item = nullptr;
    }
    if (rc == EEXIST || rc == ENOTEMPTY)
        showNameTaken(name);
    // An empty name leaves the current choice where it is.
    if (name.isEmpty())
        return;
    focusLocalPath(focus, QAbstractItemView::EnsureVisible);
    // Focusing the item that was already current changes no choice, but
    // the chosen folder may now have another path.
    if (m_local_tree->currentItem() == item)
        slotLocalItemChanged(item, item);
}

// Ends the pending naming without touching the disk: a new item is deleted, a renamed one gets its
// old name back. Does nothing when no naming is pending.
void SetSyncFolder::clearEditingItem()
{
    FileSystemTreeWidgetItem* item = m_edit_folder_item;
    if (!item)
        return;
    // Reset before the delete: removing an item can change the current one, and
    // slotLocalItemChanged would then look at this pointer.
    m_edit_folder_item = nullptr;
    if (m_is_add_folder) {
        QTreeWidgetItem* parent = item->parent();
        delete item;
        // The new item was the only child, so its parent is closed again.
        if (parent && parent->childCount() == 0)
            parent->setExpanded(false);
        m_is_add_folder = false;
    } else {
        // A naming ended by a choice elsewhere may have left its text empty.
        item->setText(0, Shown(LastName(item->getPath())));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
}

// The text is built now and copied into the queued call, and the name is escaped so that it is
// shown literally, not as markup. With this as the context, Qt drops the call if the widget is
// destroyed first.
void SetSyncFolder::showNameTaken(const QString& name)
{
    // After the editor has closed: the message runs a loop of its own.
    const QString text = StrTable::LoadStr(StrTable::folder_name_taken).arg(Shown(name).toHtmlEscaped());
    QMetaObject::invokeMethod(
        this, [this, text] { showWarningMsg(StrTable::LoadStr(StrTable::app_name), text, this); },
        Qt::QueuedConnection);
}

// Without a policy the row id is 0, the sync folder is empty, and the two filter methods leave
// everything as it is.
uint64_t SetSyncFolder::getSessionRowId()
{
    return m_policy ? m_policy->getSessionRowId() : 0;
}

ustring SetSyncFolder::getSyncfolder()
{
    return m_policy ? m_policy->getSyncfolder() : ustring();
}

void SetSyncFolder::updateFilter(const BlackList2& filter)
{
    if (m_policy)
        m_policy->updateFilter(filter);
}

void SetSyncFolder::loadFilterFromParent(BlackList2& filter)
{
    if (m_policy)
        m_policy->copyFilter(filter);
}

// Runs the dialog until it is closed and stands between it and the wizard: requests for server
// folders are passed out by sigGetSvrFolderList, and the answers come back through
// sigReturnSvrFolderList. The connections are made before Initialize, so that signals sent during
// it are not lost, and they end with the dialog.
void SetSyncFolder::slotShowSelectiveSyncDialog_StartFromWizard(bool check_default_filter)
{
    SelectiveSyncDialog dialog(this, true, m_access.install_root);
    connect(&dialog, &SelectiveSyncDialog::sigGetSvrFolderList, this, &SetSyncFolder::sigGetSvrFolderList);
    connect(this, &SetSyncFolder::sigReturnSvrFolderList, &dialog, &SelectiveSyncDialog::renderFolderList);
    connect(&dialog, &SelectiveSyncDialog::sigFilterChanged_StartToSetSyncFolder, this,
            &SetSyncFolder::sigFilterChanged_StartToWizard);
    if (dialog.Initialize(check_default_filter) != 0) {
        LOG_ERROR(kComp, "Failed to initialize selective sync dialog");
        showWarningMsg(StrTable::LoadStr(StrTable::err_common),
                       StrTable::LoadStr(StrTable::err_inval).arg(-1), this);
        return;
    }
    dialog.exec();
}
