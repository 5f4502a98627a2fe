/*
 * Answers "get_link" by looking the path up in the change log and building the relay or the host
 * reply from the settings. The handler captures the log and the settings by reference, so both
 * must stay alive as long as the table can run it.
 */
#include "testserver/share-links.h"

#include <atomic>
#include <memory>

#include "lib/server-protocol/proto-common.h"
#include "testserver/change-log.h"
#include "testserver/error-numbers.h"
#include "testserver/exchange.h"

namespace {

using Integer = PObject::integer_type;

} // namespace

void RegisterShareLinkHandler(HandlerTable& table, const ChangeLog& changes,
                              const ShareLinkSettings& settings)
{
    // Held by pointer so that copies of the handler go on with one count, and atomic because each
    // connection is served on its own thread.
    const auto made = std::make_shared<std::atomic<unsigned>>(0);
    table.AddAction(SCMD_SHARE_LINK, "get_link", [&changes, settings, made](Exchange& ex) {
        const PObject& request = ex.request();
        const PObject& view = request["view_id"];
        const PObject& path = request["path"];
        PObject record;
        const PObject& found = record;
        // The type checks come first, so that only an integer and a string reach the lookup.
        if (!view.isInteger() || !path.isString() ||
            !changes.Current(view.asUInt64(), path.asString().str(), record) ||
            found["is_removed"].asBool()) {
            return ex.Reply(Exchange::ErrorReply(kDownloadNoFile));
        }
        PObject reply;
        if (!settings.hop_wire_server.empty()) {
            reply["hop_wire"]["redirect_server"] = settings.hop_wire_server;
            reply["hop_wire"]["host_id"] = settings.hop_wire_host_id;
        } else {
            if (!settings.external_ip.empty()) {
                reply["host"]["external_ip"] = settings.external_ip;
            }
            reply["host"]["external_port"] = static_cast<Integer>(settings.external_port);
            reply["host"]["use_https"] = static_cast<Integer>(settings.use_https ? 1 : 0);
        }
        // Raised before use: the first link is "link1", and error replies take no number.
        reply["link_id"] = "link" + std::to_string(++*made);
        return ex.Reply(reply);
    });
}
