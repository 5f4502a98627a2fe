#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "lib/filterlist/black-list2.h"

// The folders a new selective sync leaves out at first: those the user may
// not read and write, locked ones, and, for a sync folder directly in home,
// home's folders other than documents, music, videos and pictures; plus every
// hidden name. Runs on one thread; the black list may be read meanwhile.
class DefaultBlackList {
public:
    DefaultBlackList(const QString& path, BlackList2* black_list);

    // A path rule, relative to the sync folder, for each folder below folder
    // that matchSelectiveSyncBlackList leaves out; those are not walked
    // further. Links are neither matched nor followed.
    void filterOutSubTree(const QString& folder);
    // The prefix rule ".".
    void initializeCommonBlackPrefix();
    bool matchSelectiveSyncBlackList(const QFileInfo& folder) const;

private:
    void walk(int dir_fd, const QString& dir_path);
    void insertRule(BlackList2::FilterKey key, const QString& text);

    QString m_path; // cleaned, so that rules are relative to it
    BlackList2* m_black_list;
    CommonSection* m_cs;
    QStringList m_home_white_list;
};
