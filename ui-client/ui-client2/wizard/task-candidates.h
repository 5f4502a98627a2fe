#pragma once

#include <QVector>

#include <cstdint>
#include <list>

#include "lib/server-protocol/proto-records.h"
#include "ui-client/ui-client2/wizard/wizard.h"

// The tasks the wizard may create on one server: one per usable share, in
// ascending view id order, each with a provisional session id and its own
// filter, the package default until the user edits it. Both the folder
// pairing and quick setup choose from it. Main thread only.
class TaskCandidates {
public:
    // Provisional ids follow the largest stored id (last_id), so that
    // the selective-sync dialog never takes a candidate for a stored task.
    explicit TaskCandidates(uint64_t last_id) : m_last_id(last_id) {}

    // Rebuilds the list from the server's shares: a denied share, and an
    // encrypted one that is not mounted, are left out. Fills usable with
    // the shares offered, sorted. Stops at the first share whose default
    // filter cannot be read (CRIT), keeping what it made: 0, or -1 then.
    int rebuild(const ConnectionEntry& conn, std::list<View> views, std::list<View>& usable);
    void clear() { m_list.clear(); }
    // Every candidate's filter becomes the package default again.
    void resetFilters();

    QVector<Wizard::ShareInfo>& list() { return m_list; }
    // The first candidate of that share, or null.
    Wizard::ShareInfo* byShareName(const ustring& name);
    Wizard::ShareInfo* bySessionId(uint64_t id);

    // The package's default black list.
    static QString defaultFilterPath();

private:
    // Loads the default filter into share, marked as the default: 0, or -1
    // after a CRIT line.
    static int loadDefault(Wizard::ShareInfo& share);

    QVector<Wizard::ShareInfo> m_list;
    // Never handed out twice, however often the list is rebuilt.
    uint64_t m_last_id;
};
