#include "libquilpunch/echo-list.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace LibPunch {

namespace {

// Numbers beyond what the field can hold count as malformed: jsoncpp throws
// when asked to narrow them.
bool IsIntegerIn(const Json::Value& value, Json::LargestInt low, Json::LargestInt high)
{
    if (value.type() != Json::intValue && value.type() != Json::uintValue)
        return false;
    if (!value.isInt64())
        return false;
    const Json::LargestInt number = value.asLargestInt();
    return number >= low && number <= high;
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
    if (!IsIntegerIn(error, 0, 0))
        return ERR_GETPUNCHLIST_RESPONSE;
    const Json::Value& sites = answer["sites"];
    const Json::Value& port = answer["port"];
    if (!sites.isArray() || !IsIntegerIn(port, 0, UINT16_MAX))
        return ERR_GETPUNCHLIST_RESPONSE;
    const auto port16 = static_cast<uint16_t>(port.asLargestInt());
    for (const Json::Value& site : sites) {
        if (!site.isString())
            continue;
        // The address goes straight into a socket address later: anything
        // but dotted IPv4 text would turn into 0.0.0.0 there, and text past
        // an escaped NUL would ride along unchecked.
        std::string text = site.asString();
        in_addr address;
        if (text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &address) == 1)
            list.push_back({std::move(text), port16});
    }
    return ERR_SUCCESS;
}

} // namespace LibPunch
