#include "libquilpunch/echo-list.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <memory>

namespace LibPunch {

namespace {

bool IsInteger(const Json::Value& value)
{
    return value.type() == Json::intValue || value.type() == Json::uintValue;
}

} // namespace

RELAYDAEMON_CODE ParseEchoList(const char* body, size_t length, IpPortList& list)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value answer;
    if (!reader->parse(body, body + length, &answer, nullptr) || !answer.isObject())
        return ERR_GETPUNCHLIST_RESPONSE;
    const Json::Value& error = answer["errno"];
    if (!IsInteger(error) || error.asLargestInt() != 0)
        return ERR_GETPUNCHLIST_RESPONSE;
    const Json::Value& sites = answer["sites"];
    const Json::Value& port = answer["port"];
    if (!sites.isArray() || !IsInteger(port))
        return ERR_GETPUNCHLIST_RESPONSE;
    const auto port16 = static_cast<uint16_t>(port.asLargestInt());
    for (const Json::Value& site : sites) {
        in_addr address;
        // The address goes straight into a socket address later: anything
        // but dotted IPv4 text would turn into 0.0.0.0 there.
        if (site.isString() && inet_pton(AF_INET, site.asCString(), &address) == 1)
            list.push_back({site.asString(), port16});
    }
    return ERR_SUCCESS;
}

} // namespace LibPunch
