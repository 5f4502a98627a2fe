// The link a "get_link" reply comes to, and the replies that give none.

#include "ui-client/ui-client2/downloads/share-link.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using Integer = PObject::integer_type;

// A null ip leaves "external_ip" out of the reply altogether, while "" puts an empty one in; the
// tables below use both, as each must fall back to the server's address.
PObject HostReply(const char* ip, Integer port, Integer https, const char* link_id = "abc123")
{
    PObject reply;
    if (ip != nullptr) {
        reply["host"]["external_ip"] = ip;
    }
    reply["host"]["external_port"] = port;
    reply["host"]["use_https"] = https;
    reply["link_id"] = link_id;
    return reply;
}

TEST(ShareLinkTest, EveryReplyFormGivesItsLinkOrItsOutcome)
{
    PObject hop_wire;
    hop_wire["hop_wire"]["redirect_server"] = "https://relay.example/";
    hop_wire["hop_wire"]["host_id"] = "box-7";
    hop_wire["link_id"] = "L9";
    hop_wire["host"]["external_ip"] = "192.0.2.1";
    PObject not_supported;
    not_supported["error"]["code"] = static_cast<Integer>(0xC001);
    PObject other_error;
    other_error["error"]["code"] = static_cast<Integer>(0x1004);
    // An integer id is accepted and written in decimal, so 42 ends the path as "/42". The same row
    // shows that port 80 is still written out for http.
    PObject numeric_id = HostReply("192.0.2.9", 80, 0);
    numeric_id["link_id"] = static_cast<Integer>(42);
    const struct {
        const char* name;
        PObject reply;
        const char* server_ip;
        ShareLinkOutcome outcome;
        const char* link;
    } cases[] = {
        {"hop wire", hop_wire, "10.0.0.2", ShareLinkOutcome::Done, "https://relay.example/box-7/L9"},
        {"IPv4 with port", HostReply("192.0.2.5", 5001, 0), "10.0.0.2", ShareLinkOutcome::Done,
         "http://192.0.2.5:5001/fbsharing/abc123"},
        {"IPv6 in brackets", HostReply("2001:db8::5", 5001, 0), "10.0.0.2", ShareLinkOutcome::Done,
         "http://[2001:db8::5]:5001/fbsharing/abc123"},
        {"https", HostReply("box.example", 5006, 1), "10.0.0.2", ShareLinkOutcome::Done,
         "https://box.example:5006/fbsharing/abc123"},
        {"no external address: the server's", HostReply(nullptr, 5001, 0), "10.0.0.2", ShareLinkOutcome::Done,
         "http://10.0.0.2:5001/fbsharing/abc123"},
        {"server's IPv6 address", HostReply("", 5001, 0), "::1", ShareLinkOutcome::Done,
         "http://[::1]:5001/fbsharing/abc123"},
        {"numeric link id", numeric_id, "10.0.0.2", ShareLinkOutcome::Done,
         "http://192.0.2.9:80/fbsharing/42"},
        {"local relay port", HostReply(nullptr, 5001, 0), "127.0.0.1", ShareLinkOutcome::NoHost, ""},
        {"empty address, local relay port", HostReply("", 5001, 0), "127.0.0.1", ShareLinkOutcome::NoHost,
         ""},
        {"0xC001", not_supported, "10.0.0.2", ShareLinkOutcome::NotSupport, ""},
        {"another error", other_error, "10.0.0.2", ShareLinkOutcome::Fail, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The link starts empty, so the "" expected for every outcome but Done also shows that
        // nothing was written to it.
        QString link;
        EXPECT_EQ(BuildShareLink(c.reply, QString::fromLatin1(c.server_ip), link), c.outcome);
        EXPECT_EQ(link.toStdString(), c.link);
    }
}

TEST(ShareLinkTest, RepliesOfTheWrongShapeFail)
{
    // Each breaker spoils one thing in a reply that would otherwise give a link. They cover
    // missing parts, wrong types, ids that are empty, 1048576 characters long or hold a slash or a
    // space, and a port of 70000, above the 65535 limit. A "hop_wire" with only a host_id has to
    // fail too, although the host beside it is still good: there is no falling back to the other
    // form.
    const std::function<void(PObject&)> breakers[] = {
        [](PObject& r) { r = PObject(); },
        [](PObject& r) { r = PObject("text"); },
        [](PObject& r) { r.asMap().erase("link_id"); },
        [](PObject& r) { r.asMap().erase("host"); },
        [](PObject& r) { r["link_id"] = ""; },
        [](PObject& r) { r["link_id"] = std::string(1 << 20, 'a'); },
        [](PObject& r) { r["link_id"] = "a/../b"; },
        [](PObject& r) { r["link_id"] = "two words"; },
        [](PObject& r) {
            PObject::map_type nested;
            nested["n"] = "x";
            r["link_id"] = nested;
        },
        [](PObject& r) { r["host"] = "192.0.2.5"; },
        [](PObject& r) { r["host"]["external_ip"] = static_cast<Integer>(7); },
        [](PObject& r) { r["host"]["external_port"] = "5001"; },
        [](PObject& r) { r["host"]["external_port"] = static_cast<Integer>(70000); },
        [](PObject& r) { r["host"]["use_https"] = "yes"; },
        [](PObject& r) { r["hop_wire"] = "relay"; },
        [](PObject& r) { r["hop_wire"]["host_id"] = "id"; },
        [](PObject& r) { r["error"] = "bad"; },
    };
    int row = 0;
    for (const auto& breaker : breakers) {
        // The rows have no names, so a failure is traced by its index in breakers, counted from 0.
        SCOPED_TRACE(row++);
        // A fresh valid reply for each row keeps one breaker's damage out of the next.
        PObject reply = HostReply("192.0.2.5", 5001, 0);
        breaker(reply);
        // A non-empty start value shows that a failure leaves the caller's link alone and does not
        // clear it.
        QString link = QStringLiteral("untouched");
        EXPECT_EQ(BuildShareLink(reply, QStringLiteral("10.0.0.2"), link), ShareLinkOutcome::Fail);
        EXPECT_EQ(link, QStringLiteral("untouched"));
    }
}

} // namespace
