/*
 * Turns the server's shares into an ordered list of possible sync tasks and finds them again by
 * share name or provisional id. A rebuild empties the list and gives each share it keeps a fresh
 * id and the default filter. The lookups return pointers into that list, which hold only until the
 * next rebuild or clear.
 */
#include "ui-client/ui-client2/wizard/task-candidates.h"

#include "lib/log/logger.h"
#include "ui-client/ui-client2/selective_sync/session-filter-file.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/wizard/wizard-internal.h"

QString TaskCandidates::defaultFilterPath()
{
    return SessionFilterFile(QString::fromStdString(GetInstallRoot()), 0).defaultFilterPath();
}

int TaskCandidates::loadDefault(Wizard::ShareInfo& share)
{
    share.is_default_black_list = true;
    const QString path = defaultFilterPath();
    if (SessionFilterFile::Read(path, share.black_list) == 0)
        return 0;
    LOG_CRIT(kComponent, "Failed to Load Filter file '%s'.", path.toUtf8().constData());
    return -1;
}

int TaskCandidates::rebuild(const ConnectionEntry& conn, std::list<View> views, std::list<View>& usable)
{
    m_list.clear();
    usable.clear();
    // The sort works on this method's own copy, so the caller's list keeps its order.
    views.sort([](const View& a, const View& b) { return a.view_id < b.view_id; });
    for (const View& view : views) {
        if (view.is_denied || (view.is_encryption && !view.is_mounted))
            continue;
        Wizard::ShareInfo share;
        SessionInfo& info = share.sess_info;
        info.share_name = view.name;
        info.view_id = view.view_id;
        info.node_id = view.node_id;
        info.enabled = 1;
        info.conn_id = conn.connection_info.conn_id;
        info.is_read_only = view.is_ro;
        // Raised before use and not reset with the list: after a largest stored id of 7, three
        // shares get 8, 9 and 10, and the next rebuild goes on at 11.
        info.session_id = ++m_last_id;
        LOG_DEBUG(kComponent, "assign session_id [%llu] to '%s'",
                  static_cast<unsigned long long>(info.session_id), view.name.c_str());
        if (loadDefault(share) != 0) {
            usable.clear();
            return -1;
        }
        m_list.append(share);
        usable.push_back(view);
    }
    return 0;
}

void TaskCandidates::resetFilters()
{
    for (Wizard::ShareInfo& share : m_list)
        loadDefault(share);
}

Wizard::ShareInfo* TaskCandidates::byShareName(const ustring& name)
{
    for (Wizard::ShareInfo& share : m_list)
        if (share.sess_info.share_name == name)
            return &share;
    return nullptr;
}

Wizard::ShareInfo* TaskCandidates::bySessionId(uint64_t id)
{
    for (Wizard::ShareInfo& share : m_list)
        if (share.sess_info.session_id == id)
            return &share;
    return nullptr;
}
