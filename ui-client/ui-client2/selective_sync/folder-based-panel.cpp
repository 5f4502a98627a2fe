/*
 * Builds the tree in which the user picks the folders to sync, with paths written relative to the
 * sync folder, whose own node is "/". The constructor can first let a worker fill the session
 * filter with defaults, then shows the filter's blocked folders and its choice about dot names.
 * Deeper levels come on demand: expanding a node emits its path through sigQuerySubFolder, and
 * renderFolderList takes a path with the server's folder names, merges them with those found on
 * disk and hands the nodes to the chooser.
 */
#include "ui-client/ui-client2/selective_sync/folder-based-panel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFutureWatcher>
#include <QLabel>
#include <QPointer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/periphery/default-black-list.h"
#include "ui-client/ui-client2/selective_sync/folder-chooser.h"
#include "ui-client/ui-client2/selective_sync/selective-sync-internal.h"
#include "ui-client/ui-client2/selective_sync/session-filter-file.h"
#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

using settings::Scaled;

namespace {

QString Text(const ustring& bytes)
{
    return QString::fromUtf8(bytes.c_str(), static_cast<int>(bytes.size()));
}

// A name a server may give for one folder: never one that leaves its parent.
bool IsFolderName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The client's own folder under home never takes part.
bool IsClientFolder(const std::string& full_path)
{
    const std::string own = QFile::encodeName(QDir::homePath()).toStdString() + "/.Driftvale";
    // The character after the prefix decides: ".Driftvale" itself and ".Driftvale/x" match, but a
    // neighbour such as ".Driftvale2" does not.
    return full_path.compare(0, own.size(), own) == 0 &&
           (full_path.size() == own.size() || full_path[own.size()] == '/');
}

} // namespace

// Runs on a worker thread when called from the constructor, so it must not touch widgets. The
// filter has to stay alive until it returns.
void ProcessDefaultBlackList(const QString& folder, BlackList2* filter)
{
    DefaultBlackList defaults(folder, filter);
    defaults.filterOutSubTree(folder);
    defaults.initializeCommonBlackPrefix();
}

FolderBasedPanel::FolderBasedPanel(bool check_default_filter, const ustring& sync_folder,
                                   BlackList2* session_black_list, BlackList2* global_black_list)
    : m_sync_folder(sync_folder), m_session_black_list(session_black_list),
      m_global_black_list(global_black_list), m_folder_chooser(new FolderChooser),
      m_enable_point_prefix_checkbox(
          new QCheckBox(StrTable::LoadStr(StrTable::block_point_prefix).arg(QStringLiteral("\".\""))))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Scaled(10), Scaled(10), Scaled(10), 0);
    layout->setSpacing(Scaled(10));
    auto* title = new QLabel(StrTable::LoadStr(StrTable::selective_sync_folder_title));
    title->setStyleSheet(settings::LabelSheet());

    // This has to be finished before the tree and the checkbox are set up below, since both read
    // the session filter that the worker changes.
    if (check_default_filter) {
        QWidget* over = QApplication::activeWindow();
        // The sheet is a child of the active window and could be deleted with it while exec runs.
        // The guarded pointer then turns null, and the delete below does nothing.
        QPointer<QuilMessageSheet> sheet = new QuilMessageSheet(
            QuilMessageSheet::Processing, StrTable::LoadStr(StrTable::label_preparing) + "...", over);
        QuilMask::createMask(sheet, over);
        QFutureWatcher<void> watcher;
        // Connected before setFuture so that the end of even a very short run is not missed. The
        // signal arrives through the event loop, which exec keeps turning, and hiding the sheet
        // ends exec.
        connect(&watcher, &QFutureWatcher<void>::finished, sheet, &QWidget::hide);
        const QString folder = Text(sync_folder);
        watcher.setFuture(QtConcurrent::run(
            [folder, session_black_list] { ProcessDefaultBlackList(folder, session_black_list); }));
        sheet->exec();
        // The worker owns the filter until it ends, whatever closed the sheet.
        watcher.waitForFinished();
        delete sheet.data();
    }

    connect(m_folder_chooser, &FolderChooser::itemExpanded, this, &FolderBasedPanel::slotFolderItemExpanded);
    connect(m_folder_chooser, &FolderChooser::itemSelectionChanged, this,
            &FolderBasedPanel::sigFilterChanged);
    // clicked comes from the user alone; the setChecked call further down does not trigger it.
    connect(m_enable_point_prefix_checkbox, &QCheckBox::clicked, this, &FolderBasedPanel::sigFilterChanged);
    m_folder_chooser->setStyleSheet(settings::ScaledSheet(
        QStringLiteral("QWidget { border-style:solid; border-width:1px; border-color:#D7E1EB; }")));
    m_folder_chooser->adjustLoadingBarPosition();

    auto* top = new QuilTreeWidgetItem;
    const std::string& folder = m_sync_folder.str();
    // The node shows only the last part of the path: "/home/u/Docs" gives "Docs", and a path
    // without a separator is shown whole.
    const size_t slash = folder.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    top->setText(0, QString::fromUtf8(last.c_str(), static_cast<int>(last.size())));
    top->setData(0, Qt::AccessibleTextRole, top->text(0));
    top->setPath(ustring("/"));
    top->setIcon(0, QIcon(DPIinfo::imagesFolder() + "tray_ico_normal_2.png"));
    // With auto-tristate the top node's check mark follows from those of its children.
    top->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                  Qt::ItemIsAutoTristate);
    top->setCheckState(0, Qt::Checked);
    top->setType(QuilTreeWidgetItem::kOnServer | QuilTreeWidgetItem::kLocal);
    m_folder_chooser->insertTopLevelItem(top);
    // Needs the top node, which must be in the chooser already because the blocked paths are hung
    // below it.
    initBlockPrefixNode();

    {
        const BlackList2::Hold filter(*m_session_black_list);
        m_enable_point_prefix_checkbox->setChecked(ReadChoices(*filter).sync_dot_names);
    }
    m_enable_point_prefix_checkbox->setFocusPolicy(Qt::NoFocus);
    m_enable_point_prefix_checkbox->setStyleSheet(settings::ScaledSheet(DPIinfo::CHECK_BOX));

    layout->addWidget(title);
    layout->addWidget(m_folder_chooser);
    layout->addWidget(m_enable_point_prefix_checkbox);
}

bool FolderBasedPanel::getEnablePointPrefix() const
{
    return m_enable_point_prefix_checkbox->isChecked();
}

void FolderBasedPanel::initBlockPrefixNode()
{
    // The paths are copied out first, so the filter is held only for the copying and not while
    // tree nodes are built.
    std::vector<ustring> stored;
    {
        const BlackList2::Hold filter(*m_session_black_list);
        const value_type_string_set& set = filter->common.black_dir_prefix;
        for (size_t i = 0; i < set.used; ++i) {
            // Slots below used can be empty and are skipped.
            if (set.set[i])
                stored.emplace_back(set.set[i].get());
        }
    }
    for (const ustring& path : stored)
        addBlockedPrefixTreeNode(path);
}

void FolderBasedPanel::addBlockedPrefixTreeNode(const ustring& stored)
{
    std::string rest = stored.str();
    // Without this the leading slash would yield an empty first part: "/a/b" is to split into "a"
    // and "b".
    if (!rest.empty() && rest.front() == '/')
        rest.erase(0, 1);
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = rest.find('/', from)) != std::string::npos; from = at + 1)
        parts.push_back(rest.substr(from, at - from));
    // What follows the last slash has no slash to end it, so the loop leaves it for this line.
    parts.push_back(rest.substr(from));

    QuilTreeWidgetItem* current = m_folder_chooser->getTopLevelItem(0);
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        m_folder_chooser->addFakeChildNode(current);
        const ustring name(parts[i]);
        // The root path already ends in a slash: "/" and "a" give "/a", while "/a" and "b" need
        // one in between to give "/a/b".
        const ustring path = current->getPath() == ustring("/") ? current->getPath() + name
                                                                : current->getPath() + ustring("/") + name;
        QuilTreeWidgetItem* found = nullptr;
        // Nodes are shared between rules: after "/a/b", the path "/a/c" finds the existing "/a"
        // and adds only "c" below it.
        for (int c = 0; c < current->childCount() && !found; ++c) {
            auto* child = static_cast<QuilTreeWidgetItem*>(current->child(c));
            if (child->getPath() == path)
                found = child;
        }
        if (!found) {
            found = new QuilTreeWidgetItem;
            setTreeWidgetItem(found, current->getPath(), name, true, 0);
            current->addChild(found);
        }
        if (last) {
            // Only the last part is the blocked folder and loses its check mark; the parts before
            // it are just the way down to it.
            found->setCheckState(0, Qt::Unchecked);
            found->setType(QuilTreeWidgetItem::kStoredRule);
            found->setDisabled(found->getType() == QuilTreeWidgetItem::kStoredRule);
        }
        current = found;
    }
}

void FolderBasedPanel::slotFolderItemExpanded(QTreeWidgetItem* item)
{
    emit sigQuerySubFolder(static_cast<QuilTreeWidgetItem*>(item)->getPath());
}

std::vector<ustring> FolderBasedPanel::getLocalSubFolderList(const ustring& path) const
{
    std::vector<ustring> names;
    // For the root the sync folder is opened as it is; "/a" is simply appended to it.
    const std::string folder = m_sync_folder.str() + (path == ustring("/") ? std::string() : path.str());
    const DriftvaleApplication::UniqueFd fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    // A folder that cannot be opened, for instance one that exists only on the server, yields an
    // empty list rather than an error.
    if (!fd)
        return names;
    // closedir closes the descriptor it was given, so the stream gets a duplicate and fd stays
    // usable for fstatat. If dup fails, fdopendir returns null and the list is empty.
    DIR* dir = ::fdopendir(::dup(fd.get()));
    if (!dir)
        return names;
    const std::string prefix = path == ustring("/") ? std::string("/") : path.str() + "/";
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Links are not followed, so a link to a folder counts as no folder and is left out.
        if (::fstatat(fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // The two tests take different paths: the global filter one relative to the sync folder,
        // such as "/a/b", and the client folder check the full one on disk.
        if (m_global_black_list->TestDirectoryPath(ustring(prefix + name)) != 0 ||
            IsClientFolder(folder + "/" + name))
            continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    // renderFolderList merges this list in step with the server's and relies on the order.
    std::sort(names.begin(), names.end());
    return names;
}

void FolderBasedPanel::renderFolderList(const ustring& path, const std::list<ustring>& server_names)
{
    QuilTreeWidgetItem* item = m_folder_chooser->findItem(path);
    // Names for a path that is not in the tree are logged and dropped.
    if (!item) {
        LOG_WARNING(kComponent, "renderFolderList : PATH NOT FOUND '%s'", path.c_str());
        return;
    }
    std::vector<ustring> server;
    for (const ustring& name : server_names) {
        if (IsFolderName(name.str()))
            server.push_back(name);
        else
            LOG_WARNING(kComponent, "renderFolderList : refused the server's folder name '%s' under '%s'",
                        name.c_str(), path.c_str());
    }
    // Sorting serves twice: unique removes only neighbouring duplicates, and the merge below needs
    // both lists in the same order.
    std::sort(server.begin(), server.end());
    server.erase(std::unique(server.begin(), server.end()), server.end());
    const std::vector<ustring> local = getLocalSubFolderList(path);

    std::vector<QuilTreeWidgetItem*> items;
    items.reserve(server.size() + local.size());
    // Makes a node below item and collects it; nothing is added to the tree until all nodes are
    // ready.
    const auto make = [&](const ustring& name, int type) {
        auto* folder = new QuilTreeWidgetItem;
        setTreeWidgetItem(folder, item->getPath(), name, true, type);
        items.push_back(folder);
    };
    size_t s = 0;
    size_t l = 0;
    // Walks both lists at once and takes the smaller name each time. Server names a, c and local
    // names a, b give a with both flags, then b as local, then c as on the server. When one list
    // runs out, the rest of the other follows.
    while (s < server.size() || l < local.size()) {
        if (s < server.size() && l < local.size() && server[s] == local[l]) {
            make(server[s++], QuilTreeWidgetItem::kOnServer | QuilTreeWidgetItem::kLocal);
            ++l;
        } else if (l == local.size() || (s < server.size() && server[s] < local[l])) {
            make(server[s++], QuilTreeWidgetItem::kOnServer);
        } else {
            make(local[l++], QuilTreeWidgetItem::kLocal);
        }
    }
    m_folder_chooser->addItems(item, std::move(items));
    m_folder_chooser->hideUnnecessaryChildItem(item);
}
