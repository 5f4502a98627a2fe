#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "lib/filterlist/black-list2.h"
#include "ui-client/ui-client2/selective_sync/share-page-policy.h"

namespace selectivetest {

// The window that opens the selective-sync dialog, as the tests need one:
// one task and folder, the share's kept filter, and every filter the
// dialog hands back.
class RecordingPolicy : public SharePagePolicy {
public:
    RecordingPolicy(uint64_t session, std::string folder) : m_session(session), m_folder(std::move(folder)) {}
    uint64_t getSessionRowId() override { return m_session; }
    ustring getSyncfolder() override { return ustring(m_folder); }
    int checkDir(QString) override { return 0; }
    void updateFilter(const BlackList2& filter) override { m_updates.push_back(filter); }
    void copyFilter(BlackList2& filter) override { filter = m_kept; }

    uint64_t m_session;
    std::string m_folder;
    BlackList2 m_kept;
    std::vector<BlackList2> m_updates;
};

} // namespace selectivetest
