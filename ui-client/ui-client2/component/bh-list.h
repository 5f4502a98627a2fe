#pragma once

#include <QList>

#include "libfindhost/lib/fhost-packet.h"

// The servers the last LAN search found, in the order their answers came,
// at most one per IPv4 address. Only the search's thread writes it, and the
// interface reads it once the search has ended.
class BHList {
public:
    using const_iterator = QList<NASINFO>::const_iterator;

    static BHList& getInstance();

    void clearAll();
    // Keeps the first record of an address: a later one is dropped.
    void insert(const NASINFO& data);
    // The record with data's address, or end().
    const_iterator find(const NASINFO& data) const;
    const_iterator begin() const { return m_bh_ip_list.begin(); }
    const_iterator end() const { return m_bh_ip_list.end(); }
    int size() const { return m_bh_ip_list.size(); }

private:
    BHList() = default;

    QList<NASINFO> m_bh_ip_list;
};

// The search itself, on the caller's thread: one query broadcast on UDP
// port 9999, the answers of the next 4 s into BHList.
void findBH();
