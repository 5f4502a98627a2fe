#pragma once

#include <QString>
#include <QTreeWidgetItem>

// One folder of a local or server folder tree, with what the pairing
// widgets need to know of it.
class FileSystemTreeWidgetItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    // The folder's full path, or a share's name.
    const QString& getPath() const { return m_path; }
    void setPath(const QString& path) { m_path = path; }
    bool getRO() const { return m_ro; }
    void setRO(bool ro) { m_ro = ro; }
    // Already paired with a sync task.
    bool getIsUsed() const { return m_is_used; }
    void setIsUsed(bool used) { m_is_used = used; }
    // Holds a placeholder child that makes it expandable before its real
    // children are read.
    bool isFakeChildExist() const { return m_has_fake_child; }
    void setFakeChildExist(bool has) { m_has_fake_child = has; }
    bool isInvalidSyncFolder() const { return m_is_invalid_syncfolder; }
    void setInvalidSyncFolder(bool invalid) { m_is_invalid_syncfolder = invalid; }

private:
    QString m_path;
    bool m_ro = false;
    bool m_is_used = false;
    bool m_has_fake_child = false;
    bool m_is_invalid_syncfolder = false;
};
