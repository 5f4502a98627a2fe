/*
 * Searches the local network once and gathers the answering servers into one shared list. findBH()
 * fills a query packet, names the fields to send, empties the list and starts the search with two
 * callbacks: isAccept() judges a packet and addNasinfoToList() stores a record. The second gets
 * only the record, so it reaches the list through getInstance().
 */
#include "ui-client/ui-client2/component/bh-list.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "lib/log/logger.h"
#include "libfindhost/lib/fhost-search.h"

namespace {

const char kLog[] = "default_component";
const int kPort = 9999;
const int kSearchSeconds = 4;
const uint32_t kFindHostVersion = 0x01020000;
const uint32_t kExpireSeconds = 120;

// Gives 1 for either kind of broadcast answer, 0 for other packet types and -1 for a null record.
int isAccept(const NASINFO* pnasinfo)
{
    if (!pnasinfo)
        return -1;
    return pnasinfo->ulPacketType == PKT_ID_PTYPE_BROADCAST_RESPONSE ||
                   pnasinfo->ulPacketType == PKT_ID_PTYPE_BROADCAST_JUNIOR_RESPONSE
               ? 1
               : 0;
}

void addNasinfoToList(const NASINFO* pnasinfo)
{
    if (pnasinfo)
        BHList::getInstance().insert(*pnasinfo);
}

void Endpoint(FHOSTCONN& conn, const char* address)
{
    std::snprintf(conn.szDestIP, sizeof conn.szDestIP, "%s", address);
    conn.iPort = kPort;
    conn.iTimeoutSec = kSearchSeconds;
    conn.iTimeoutMSec = 0;
}

} // namespace

BHList& BHList::getInstance()
{
    static BHList list;
    return list;
}

void BHList::clearAll()
{
    m_bh_ip_list.clear();
}

void BHList::insert(const NASINFO& data)
{
    if (find(data) == end())
        m_bh_ip_list.append(data);
}

BHList::const_iterator BHList::find(const NASINFO& data) const
{
    // Compares ulIP alone, so records that differ only in name count as one server.
    for (auto it = m_bh_ip_list.begin(); it != m_bh_ip_list.end(); ++it)
        if (it->ulIP == data.ulIP)
            return it;
    return m_bh_ip_list.end();
}

void findBH()
{
    // Large, and zeroed as the library expects: on the heap.
    const auto query = std::make_unique<NASINFO>();
    std::memset(query.get(), 0, sizeof(NASINFO));
    FHOSTRECV receive{};
    FHOSTSEND send{};
    FHOSTCONN listen{};
    FHOSTCONN broadcast{};
    receive.pfuncIsAccept = isAccept;
    receive.pfuncAdd = addNasinfoToList;
    Endpoint(listen, "0.0.0.0");
    Endpoint(broadcast, "255.255.255.255");
    query->ulFindHostVersion = kFindHostVersion;
    query->ulExpireTime = kExpireSeconds;
    query->ulPacketType = PKT_ID_PTYPE_BROADCAST_QUERY;
    send.pnasInfo = query.get();
    // Names the three fields set in the query above; the closing 0 ends the list of ids.
    FHOSTSendPktIDAdd(nullptr, &send, PKT_ID_FINDHOST_VERSION, PKT_ID_INFORMATION_TIMEOUT, PKT_ID_PACKET_TYPE,
                      0);
    // Emptied before the search starts, so a failed one does not leave servers of an earlier
    // search behind.
    BHList::getInstance().clearAll();
    // One datagram per search and answers for the 4 s exactly: the
    // wizard's periodic search sends one per interface and one more, and
    // ends up to 3 s past its limit.
    if (FHOSTUDPSearchOnce(&listen, &receive, &broadcast, &send) == -1)
        LOG_ERROR(kLog, "Fail to search!");
}
