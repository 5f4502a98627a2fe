/*
 * Runs one search for servers through FHOSTUDPServer and turns an answer into a line of text.
 * WizardSearch holds the query and both ends, LanSearch adds the callback and blocks until the
 * search returns, and Add reaches the caller's function through a thread-local pointer.
 */
#include "testclient/lan-search.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// The search's callbacks take no context; it runs on the caller's thread.
thread_local const std::function<void(const NASINFO&)>* t_on_answer = nullptr;

// Works only while LanSearch runs on this thread, since the pointer is null at other times.
void Add(const NASINFO* server)
{
    (*t_on_answer)(*server);
}

void SetEnd(FHOSTCONN& end, const std::string& address, int port, int timeout_s)
{
    // strncpy writes no terminator when the address fills the field, so the last byte is set by
    // hand; a longer address is cut.
    std::strncpy(end.szDestIP, address.c_str(), sizeof end.szDestIP - 1);
    end.szDestIP[sizeof end.szDestIP - 1] = '\0';
    end.iPort = port;
    end.iTimeoutSec = timeout_s;
}

void Append(std::string& text, const char* label, const std::string& value)
{
    if (!value.empty())
        text += std::string(" ") + label + " " + value;
}

} // namespace

int IsWizardAnswer(const NASINFO* record)
{
    return record->ulPacketType == PKT_ID_PTYPE_BROADCAST_RESPONSE ||
                   record->ulPacketType == PKT_ID_PTYPE_BROADCAST_JUNIOR_RESPONSE
               ? 1
               : 0;
}

WizardSearch::WizardSearch(const LanSearchSettings& settings)
    : config_root(settings.config_root), query(std::make_unique<NASINFO>())
{
    SetEnd(serv, settings.listen_ip, settings.port, settings.limit_s);
    SetEnd(client, settings.destination_ip, settings.port, settings.period_s);
    // Borrowed from the member string, one reason why the struct must not be copied.
    client.szConfigRoot = config_root.c_str();
    recv.pfuncIsAccept = IsWizardAnswer;
    std::memset(query.get(), 0, sizeof(NASINFO));
    query->ulPacketType = PKT_ID_PTYPE_BROADCAST_QUERY;
    query->ulFindHostVersion = 0x01020000;
    query->ulExpireTime = 120;
    send.pnasInfo = query.get();
    FHOSTSendPktIDAdd(nullptr, &send, PKT_ID_FINDHOST_VERSION, PKT_ID_INFORMATION_TIMEOUT, PKT_ID_PACKET_TYPE,
                      0);
}

int LanSearch(const LanSearchSettings& settings, const std::function<void(const NASINFO&)>& on_answer)
{
    WizardSearch search(settings);
    search.recv.pfuncAdd = Add;
    t_on_answer = &on_answer;
    const int result = search.Run();
    // The function belongs to the caller and may be gone after the return.
    t_on_answer = nullptr;
    return result;
}

std::string DescribeServer(const NASINFO& server)
{
    char ip[INET_ADDRSTRLEN] = {};
    // The address is used without conversion, so ulIP has to be in network byte order.
    const struct in_addr address = {server.ulIP};
    inet_ntop(AF_INET, &address, ip, sizeof ip);
    std::string text = std::string(server.szName) + " " + ip;
    Append(text, "mac", server.szMac);
    Append(text, "model", server.szBhosModel);
    Append(text, "version", server.szBhosVersion);
    // A build of 0 counts as absent.
    Append(text, "build", server.ulBuild != 0 ? std::to_string(server.ulBuild) : "");
    Append(text, "serial", server.szNewSerial);
    return text;
}
