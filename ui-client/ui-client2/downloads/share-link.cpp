/*
 * Turns the server's reply into a share address or into the reason there is none. BuildShareLink
 * settles the error first, then the link id, then builds a prefix from "hop_wire" or else from
 * "host", and joins prefix and id. Member gives an empty object for anything that is not a map, so
 * nested lookups can be chained and the type checks decide. The caller's link is written only on
 * Done.
 */
#include "ui-client/ui-client2/downloads/share-link.h"

#include <arpa/inet.h>

#include <string>

namespace {

// A member read through a const view, so that a missing one is not added.
const PObject& Member(const PObject& map, const char* key)
{
    return map.isMap() ? map[key] : PObject::empty_object;
}

bool TextOf(const PObject& value, QString& text)
{
    if (value.isString()) {
        text = QString::fromUtf8(value.asString().c_str());
        return true;
    }
    // An id sent as a number is accepted too: 42 becomes "42".
    if (value.isInteger()) {
        text = QString::number(value.asUInt64());
        return true;
    }
    return false;
}

bool IsLinkWord(const QString& id)
{
    if (id.isEmpty() || id.toUtf8().size() > kMaxLinkIdBytes) {
        return false;
    }
    for (const QChar c : id) {
        // Leaves the characters 0x21 to 0x7E without the three that would end a path segment:
        // "aB3_x" passes, "a/b" and "a b" do not.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == QLatin1Char('/') || c == QLatin1Char('?') ||
            c == QLatin1Char('#')) {
            return false;
        }
    }
    return true;
}

bool IsIPv6(const QString& host)
{
    in6_addr address{};
    // Only a bare literal matches: "::1" does, while "[::1]" does not and so is not bracketed
    // twice.
    return inet_pton(AF_INET6, host.toUtf8().constData(), &address) == 1;
}

} // namespace

ShareLinkOutcome BuildShareLink(const PObject& reply, const QString& server_ip, QString& link)
{
    const PObject& error = Member(reply, "error");
    if (!error.isNull()) {
        const PObject& code = Member(error, "code");
        return code.isInteger() && code.asUInt64() == kShareLinkNotSupported ? ShareLinkOutcome::NotSupport
                                                                             : ShareLinkOutcome::Fail;
    }
    QString link_id;
    if (!TextOf(Member(reply, "link_id"), link_id) || !IsLinkWord(link_id)) {
        return ShareLinkOutcome::Fail;
    }
    QString prefix;
    const PObject& hop_wire = Member(reply, "hop_wire");
    // A "hop_wire" that is present but malformed fails; it does not fall back to "host".
    if (!hop_wire.isNull()) {
        const PObject& redirect_server = Member(hop_wire, "redirect_server");
        const PObject& host_id = Member(hop_wire, "host_id");
        if (!redirect_server.isString() || !host_id.isString() || redirect_server.asString().empty()) {
            return ShareLinkOutcome::Fail;
        }
        // Joined without a separator: "R/" and "h1" with the id "x9" end as "R/h1/x9".
        prefix = QString::fromUtf8(redirect_server.asString().c_str()) +
                 QString::fromUtf8(host_id.asString().c_str());
    } else {
        const PObject& host_map = Member(reply, "host");
        if (!host_map.isMap()) {
            return ShareLinkOutcome::Fail;
        }
        const PObject& ip = Member(host_map, "external_ip");
        const PObject& port_value = Member(host_map, "external_port");
        const PObject& https = Member(host_map, "use_https");
        QString host;
        // "external_ip" and "use_https" may be missing, but the port must be an integer of at most
        // 65535.
        if ((!ip.isNull() && !ip.isString()) || !port_value.isInteger() || port_value.asUInt64() > 65535 ||
            (!https.isNull() && !https.isInteger())) {
            return ShareLinkOutcome::Fail;
        }
        if (ip.isString()) {
            host = QString::fromUtf8(ip.asString().c_str());
        }
        if (host.isEmpty()) {
            host = server_ip;
            if (host == QLatin1String("127.0.0.1")) {
                return ShareLinkOutcome::NoHost;
            }
        }
        if (IsIPv6(host)) {
            host = QLatin1Char('[') + host + QLatin1Char(']');
        }
        // A missing "use_https" means plain http, as does 0.
        const bool use_https = https.isInteger() && https.asUInt64() != 0;
        prefix = (use_https ? QStringLiteral("https://") : QStringLiteral("http://")) + host +
                 QLatin1Char(':') + QString::number(port_value.asUInt64()) + QStringLiteral("/fbsharing");
    }
    link = prefix + QLatin1Char('/') + link_id;
    return ShareLinkOutcome::Done;
}
