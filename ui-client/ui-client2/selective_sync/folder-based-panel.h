#pragma once

#include <list>
#include <vector>

#include <QString>
#include <QWidget>

#include "lib/filterlist/black-list2.h"
#include "ustring/ustring.h"

class QCheckBox;
class QTreeWidgetItem;
class FolderChooser;
class QuilTreeWidgetItem;

// Adds to filter the [Common] rules a new selective sync starts with: each
// folder below folder that the default black list leaves out, and ".".
void ProcessDefaultBlackList(const QString& folder, BlackList2* filter);

// The folder tab of the selective-sync dialog: a tree that lists each level
// when opened, the union of the server's sub-folders and the local ones,
// with the folders the session filter excludes unchecked; and the option
// for names beginning with a dot.
class FolderBasedPanel : public QWidget {
    Q_OBJECT
public:
    // With check_default_filter the session filter first gains the default
    // exclusions of the local folder, computed off the main thread behind a
    // "Preparing..." sheet. The filters stay the caller's.
    FolderBasedPanel(bool check_default_filter, const ustring& sync_folder, BlackList2* session_black_list,
                     BlackList2* global_black_list);

    FolderChooser* getFolderChooser() const { return m_folder_chooser; }
    bool getEnablePointPrefix() const;
    // Merges the server's answer for path with the local folder's own
    // sub-folders; names that are no single folder name are dropped.
    void renderFolderList(const ustring& path, const std::list<ustring>& server_names);

    // The local sub-folders of a tree path, links and folders the global
    // filter refuses left out. Reads that one folder only.
    std::vector<ustring> getLocalSubFolderList(const ustring& path) const;

signals:
    void sigQuerySubFolder(const ustring& path);
    void sigFilterChanged();

private slots:
    void slotFolderItemExpanded(QTreeWidgetItem* item);

private:
    void initBlockPrefixNode();
    void addBlockedPrefixTreeNode(const ustring& stored);

    ustring m_sync_folder;
    BlackList2* m_session_black_list;
    BlackList2* m_global_black_list;
    FolderChooser* m_folder_chooser;
    QCheckBox* m_enable_point_prefix_checkbox;
};
