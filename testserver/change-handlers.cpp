/*
 * Serves clients that want to learn of changes, either by pulling them or by waiting for them.
 * Pulls and profile requests are translated into one query on the log and answered at once. A long
 * poll subscribes to views through a ChangeWatch and then sleeps on the connection and the watch
 * together, waking for a change, a hang-up, a due keep-alive or the end of the hold.
 */
#include "testserver/change-handlers.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "include/error-code.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "testserver/exchange.h"

namespace {

using Clock = ServerChannel::Clock;

int AnswerPullEvent(const ChangeLog& log, Exchange& ex)
{
    const PObject& request = ex.request();
    ChangeLog::PullQuery query;
    query.view_id = request["view_id"].asUInt64();
    query.sync_id = request["sync_id"].asUInt64();
    query.path = request["path"].asString().str();
    // Without the member a pull covers the whole subtree; a client must ask explicitly for less.
    query.recursive = !request.hasMember("recursive") || request["recursive"].asBool();
    query.batch = ex.settings().batch;
    return ex.Reply(log.Pull(query));
}

int AnswerGetProfile(const ChangeLog& log, Exchange& ex)
{
    PObject reply;
    reply["profile_list"] = log.ProfileFiles(ex.request()["view_id"].asUInt64());
    return ex.Reply(reply);
}

// The views to report, waited for within the hold: empty when the hold ran
// out; ERR_IO in r once the client hung up or a keep-alive could not go out.
std::vector<uint64_t> HoldForChanges(ChangeLog& log, Exchange& ex, int& r)
{
    const PObject& request = ex.request();
    std::vector<ChangeWatch::Subscription> subscriptions;
    for (const PObject& element : request["subscribe"].asArray()) {
        subscriptions.push_back({element["view_id"].asUInt64(), element["sync_id"].asUInt64()});
    }
    uint64_t hold = ex.settings().long_poll_hold;
    if (request.hasMember("timeout")) {
        // A client can shorten the hold but not extend it: with a hold of 30, a timeout of 60
        // gives 30 and one of 10 gives 10.
        hold = std::min(hold, request["timeout"].asUInt64());
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(hold);
    const std::chrono::seconds every(ex.settings().long_poll_keepalive);
    Clock::time_point keepalive = Clock::now() + every;

    const ChangeWatch watch(log, subscriptions);
    // Comes before any look at the deadline, so a timeout of 0 still reports views that are
    // already behind.
    if (!watch.behind().empty()) {
        return watch.behind();
    }
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return {};
        }
        if (every.count() != 0 && now >= keepalive) {
            if (ProtoWriteKeepAlive(ex.channel(), ex.stream()) != 0) {
                r = ERR_IO;
                return {};
            }
            // Counted from the last due time, not from now, so late wake-ups do not add up.
            keepalive += every;
            continue;
        }
        // Sleeps until the nearer of the two times. With a hold of 30 seconds and a keep-alive
        // every 10, it wakes at 10 and 20 to send one; at 30 the deadline is tested first and ends
        // the hold. An interval of 0 turns keep-alives off.
        switch (ex.channel().WaitUntil(every.count() != 0 ? std::min(deadline, keepalive) : deadline,
                                       watch.fd())) {
        case ServerChannel::WaitEnd::kHungUp:
            r = ERR_IO;
            return {};
        case ServerChannel::WaitEnd::kWoken:
            return watch.Changed();
        case ServerChannel::WaitEnd::kTimeUp:
            break;
        }
    }
}

int AnswerLongPoll(ChangeLog& log, Exchange& ex)
{
    int r = 0;
    const std::vector<uint64_t> views = HoldForChanges(log, ex, r);
    if (r != 0) {
        // The client is gone or going: nothing to say to it, nothing to warn of.
        return r;
    }
    PObject reply;
    // Creates the array even when views is empty, since an expired hold is answered with an empty
    // list.
    PObject::array_type& changes = reply["changes"].asArray();
    for (const uint64_t view : views) {
        changes.emplace_back(static_cast<PObject::integer_type>(view));
    }
    return ex.Reply(reply);
}

} // namespace

void RegisterChangeHandlers(HandlerTable& table, ChangeLog& log)
{
    table.AddAction(SCMD_EVT_PULL, "pull_event", [&log](Exchange& ex) { return AnswerPullEvent(log, ex); });
    table.AddAction(SCMD_GET_PROFILE, "get_profile",
                    [&log](Exchange& ex) { return AnswerGetProfile(log, ex); });
    table.AddAction(SCMD_LONG_POLLING, "long_poll", [&log](Exchange& ex) { return AnswerLongPoll(log, ex); });
}
