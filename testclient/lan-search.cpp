#include "testclient/lan-search.h"

#include <arpa/inet.h>

#include <cstring>
#include <memory>

#include "libfindhost/lib/fhost-search.h"

namespace {

// The search's callbacks take no context; it runs on the caller's thread.
thread_local const std::function<void(const NASINFO&)>* t_on_answer = nullptr;

void Add(const NASINFO* server)
{
    (*t_on_answer)(*server);
}

void SetAddress(char (&to)[16], const std::string& address)
{
    std::strncpy(to, address.c_str(), sizeof to - 1);
    to[sizeof to - 1] = '\0';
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

void SetWizardQuery(NASINFO& query, FHOSTSEND& send)
{
    std::memset(&query, 0, sizeof query);
    query.ulPacketType = PKT_ID_PTYPE_BROADCAST_QUERY;
    query.ulFindHostVersion = 0x01020000;
    query.ulExpireTime = 120;
    send = FHOSTSEND{};
    send.pnasInfo = &query;
    FHOSTSendPktIDAdd(nullptr, &send, PKT_ID_FINDHOST_VERSION, PKT_ID_INFORMATION_TIMEOUT, PKT_ID_PACKET_TYPE,
                      0);
}

int LanSearch(const LanSearchSettings& settings, const std::function<void(const NASINFO&)>& on_answer)
{
    FHOSTCONN serv{};
    SetAddress(serv.szDestIP, settings.listen_ip);
    serv.iPort = settings.port;
    serv.iTimeoutSec = settings.limit_s;
    FHOSTCONN client{};
    SetAddress(client.szDestIP, settings.destination_ip);
    client.iPort = settings.port;
    client.iTimeoutSec = settings.period_s;
    client.szConfigRoot = settings.config_root.c_str();
    FHOSTRECV recv{};
    recv.pfuncIsAccept = IsWizardAnswer;
    recv.pfuncAdd = Add;

    const std::unique_ptr<NASINFO> query = std::make_unique<NASINFO>();
    std::memset(query.get(), 0, sizeof(NASINFO));
    query->ulPacketType = PKT_ID_PTYPE_BROADCAST_QUERY;
    query->ulFindHostVersion = 0x01020000;
    query->ulExpireTime = 120;
    FHOSTSEND send{};
    send.pnasInfo = query.get();
    FHOSTSendPktIDAdd(nullptr, &send, PKT_ID_FINDHOST_VERSION, PKT_ID_INFORMATION_TIMEOUT, PKT_ID_PACKET_TYPE,
                      0);

    t_on_answer = &on_answer;
    const int result = FHOSTUDPServer(&serv, &recv, &client, &send);
    t_on_answer = nullptr;
    return result;
}

std::string DescribeServer(const NASINFO& server)
{
    char ip[INET_ADDRSTRLEN] = {};
    const struct in_addr address = {server.ulIP};
    inet_ntop(AF_INET, &address, ip, sizeof ip);
    std::string text = std::string(server.szName) + " " + ip;
    Append(text, "mac", server.szMac);
    Append(text, "model", server.szBhosModel);
    Append(text, "version", server.szBhosVersion);
    Append(text, "build", server.ulBuild != 0 ? std::to_string(server.ulBuild) : "");
    Append(text, "serial", server.szNewSerial);
    return text;
}
