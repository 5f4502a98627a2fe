/*
 * Runs a thread for one connection that asks the server to report changes and has the syncer pull
 * the sessions concerned. A round rebuilds the subscription list from the registered sessions,
 * sends it in a request the server may hold, and unsubscribes the sessions reported until
 * Subscribe is called for them again. Other threads steer the loop through the task state, the
 * abort flag with its generation counter, and the signal that cuts a pause short. The session map
 * is shared under mutex, while the context and last_answered are worked on by the poller's own
 * thread without a lock.
 */
#include "client/core/daemon/internal/long-poller.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "client/core/connection/connection-manager.h"
#include "client/core/connection/protocol-client.h"
#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/syncer.h"
#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "libquilcat/lib/io/io-base.h"
#include "protocol/pstream.h"
#include "protocol/secret-mask.h"

namespace {

constexpr char kLongPollerLog[] = "long_poller_debug";
// What the request asks the server to hold it, and how long the client
// waits for the reply.
constexpr int kHoldSeconds = 400;
// Must stay above the hold time: 600 against 400 leaves 200 for a reply sent at the very end of
// the hold. At or below 400 the client would give up on quiet polls first.
constexpr int kReplyTimeout = 600;
// Read when a poller is constructed, so SetCyclePause has to be called before the pollers it is
// meant for are created.
std::atomic<unsigned> g_cycle_pause_ms{5000};

} // namespace

void LongPoller::Context::Clear()
{
    connection.clear();
    subscription_list.clear();
}

void LongPoller::SetCyclePause(unsigned milliseconds)
{
    g_cycle_pause_ms = milliseconds;
}

LongPoller::LongPoller(uint64_t conn_id_, Syncer* syncer_)
    : Task(nullptr, nullptr), conn_id(conn_id_), syncer(syncer_), cycle_pause_ms(g_cycle_pause_ms)
{
}

LongPoller::~LongPoller()
{
    // The thread uses members of this class, which are destroyed before the Task base, so it has
    // to be ended here and not in the base destructor.
    Stop();
    Join();
}

int LongPoller::Register(uint64_t sess_id)
{
    LOG_DEBUG(kLongPollerLog, "Register session %llu.", Id(sess_id));
    const std::lock_guard<std::mutex> hold(mutex);
    // Emplace leaves a known session as it is, so registering twice does not reset its status. The
    // poll under way is not broken off: a new session joins when the next round rebuilds the list.
    sessions.emplace(sess_id, Session(sess_id));
    return 0;
}

int LongPoller::Subscribe(uint64_t sess_id)
{
    LOG_DEBUG(kLongPollerLog, "Subscribe session %llu.", Id(sess_id));
    {
        const std::lock_guard<std::mutex> hold(mutex);
        const auto found = sessions.find(sess_id);
        if (found == sessions.end()) {
            LOG_WARNING(kLongPollerLog, "Can't find registered session %llu.", Id(sess_id));
            return -1;
        }
        found->second.status = Session::SUBSCRIBED;
    }
    // The request under way was built without this session, so it is broken off. LongPoll then
    // gives ERR_INT, LongPollEvent turns that into 0, and the following pause ends at once because
    // the generation has moved.
    SetAbort(true);
    WakeCyclePause();
    return 0;
}

int LongPoller::Unsubscribe(uint64_t sess_id)
{
    LOG_DEBUG(kLongPollerLog, "Unsubscribe session %llu.", Id(sess_id));
    const std::lock_guard<std::mutex> hold(mutex);
    const auto found = sessions.find(sess_id);
    // Takes effect when the list is next built. No abort is raised, since the poller's own thread
    // calls this while it works through a reply; an unknown id is ignored.
    if (found != sessions.end())
        found->second.status = Session::UNSUBSCRIBED;
    return 0;
}

int LongPoller::Remove(uint64_t sess_id)
{
    LOG_DEBUG(kLongPollerLog, "Remove session %llu.", Id(sess_id));
    {
        const std::lock_guard<std::mutex> hold(mutex);
        // An id that was not registered leaves the running poll undisturbed. Otherwise the poll is
        // broken off, because its list still names the removed session.
        if (sessions.erase(sess_id) == 0)
            return 0;
    }
    SetAbort(true);
    WakeCyclePause();
    return 0;
}

int LongPoller::Pause()
{
    LOG_DEBUG(kLongPollerLog, "Pause long poller for connection %llu.", Id(conn_id));
    // The state first: a cycle woken by the abort must find it paused
    // rather than send a poll with the flag lowered again.
    Task::Pause();
    SetAbort(true);
    WakeCyclePause();
    return 0;
}

int LongPoller::Resume()
{
    LOG_DEBUG(kLongPollerLog, "Resume long poller for connection %llu.", Id(conn_id));
    // Lowered before the task runs again, so that the raise left behind by Pause doesn't carry
    // over into the resumed rounds.
    SetAbort(false);
    return Task::Resume();
}

int LongPoller::Stop()
{
    LOG_DEBUG(kLongPollerLog, "Stop long poller for connection %llu.", Id(conn_id));
    run = 0;
    // The state must change before the wake below: CyclePause checks it again on waking and would
    // go back to waiting if it still read RUN.
    Task::Stop();
    SetAbort(true);
    WakeCyclePause();
    return 0;
}

// Raising the flag also bumps the counter, lowering it does not, so the counter still shows a
// raise after the flag is down again. A round that began at generation 7 and finds 8 in LongPoll
// knows it was interrupted, although the flag reads 0.
int LongPoller::SetAbort(bool abort)
{
    // The generation first: a cycle that lowers the flag after this raise
    // still sees the new generation.
    if (abort)
        ++abort_generation;
    DriftvaleApplication::StoreAbortFlag(&abort_flag, abort ? 1 : 0);
    return 0;
}

void LongPoller::WakeCyclePause()
{
    // Through the lock, so that a wait about to begin sees the change.
    {
        const std::lock_guard<std::mutex> hold(pause_lock);
    }
    pause_signal.notify_all();
}

// Waits for at most cycle_pause_ms and ends early once the state is no longer RUN. With
// subscription_ends_it, a raise since the given generation ends it too, even one from before the
// wait began, as the predicate is tested first. Rounds that failed or fell back pass false: a
// Subscribe soon after would otherwise cut their pause short and let a failing connection go round
// without rest.
void LongPoller::CyclePause(bool subscription_ends_it, uint64_t generation)
{
    std::unique_lock<std::mutex> hold(pause_lock);
    pause_signal.wait_for(hold, std::chrono::milliseconds(cycle_pause_ms), [&] {
        return GetState() != RUN || (subscription_ends_it && abort_generation != generation);
    });
}

// Sums up the list as session id to sync id, so two rounds compare equal just when they would ask
// for the same sessions from the same points.
std::map<uint64_t, uint64_t> LongPoller::Subscriptions() const
{
    std::map<uint64_t, uint64_t> named;
    for (const Session& session : context.subscription_list)
        named.emplace(session.sess_id, session.sync_id);
    return named;
}

void LongPoller::DoTask()
{
    LOG_INFO(kLongPollerLog, "Long poller for connection %llu is up.", Id(conn_id));
    while (run != 0) {
        const State state = NextRound();
        if (state == STOP)
            break;
        if (state == PAUSE)
            continue;
        // Taken before UpdateContext reads the sessions. A Subscribe that arrives while the list
        // is being built then moves the counter past this value, and LongPoll gives up before it
        // sends a stale list.
        const uint64_t generation = abort_generation;
        if (!UpdateContext()) {
            CyclePause(false, generation);
            continue;
        }
        if (!IsSupportLongPoll()) {
            LOG_DEBUG(kLongPollerLog, "Connection %llu doesn't support long poll, fallback to pull event.",
                      Id(conn_id));
            FallBackPullEvent();
            CyclePause(false, generation);
            continue;
        }
        // If the server reported changes while the list was {3: 120} and the new list is {3: 120}
        // again, the pull moved nothing and this round is waited out. With {3: 125} the poll goes
        // ahead.
        if (!last_answered.empty() && Subscriptions() == last_answered) {
            // The server said these had changes and their pull found none
            // newer: asking again at once would go round without a pause.
            LOG_DEBUG(kLongPollerLog,
                      "Connection %llu would poll as before its last pull; the cycle is waited out.",
                      Id(conn_id));
            // Cleared so that one round is held back, not all that follow: the next one polls even
            // if the list is still the same.
            last_answered.clear();
            CyclePause(false, generation);
            continue;
        }
        const int r = LongPollEvent(generation);
        if (r >= 0) {
            LOG_DEBUG(kLongPollerLog, "Long poll for connection %llu successed.", Id(conn_id));
            // Sessions just reported are unsubscribed at this point, so the wait lasts until a
            // Subscribe raises the abort or the time runs out.
            CyclePause(true, generation);
        } else {
            LOG_ERROR(kLongPollerLog,
                      "Failed to long poll event for connection %llu, fallback to pull event. (code: %d)",
                      Id(conn_id), r);
            FallBackPullEvent();
            CyclePause(false, generation);
        }
    }
    context.Clear();
    LOG_INFO(kLongPollerLog, "Long poller for connection %llu is down.", Id(conn_id));
}

// Copies what the request needs, so that the long network call runs without holding mutex. False
// means the connection is unknown. Sessions that are paused, unsubscribed or unreadable are left
// out, and a list left empty this way still counts as success.
bool LongPoller::UpdateContext()
{
    LOG_DEBUG(kLongPollerLog, "Update Context for connection %llu.", Id(conn_id));
    context.Clear();
    Connection connection;
    if (ConnectionManager::getInstance().get(conn_id, connection) < 0) {
        LOG_ERROR(kLongPollerLog, "Invalid connection id: %llu", Id(conn_id));
        return false;
    }
    {
        const std::lock_guard<std::mutex> hold(mutex);
        for (const auto& [sess_id, session] : sessions) {
            Registry::Entry entry;
            // One session gone from the registry or with an unreadable sync
            // id must not keep the others of the connection from their poll.
            if (Registry::getInstance().Find(sess_id, entry) != 1) {
                LOG_DEBUG(kLongPollerLog, "Invalid session id: %llu", Id(sess_id));
                continue;
            }
            if (entry.pause) {
                LOG_DEBUG(kLongPollerLog, "session %llu is paused.", Id(sess_id));
                continue;
            }
            if (session.status == Session::UNSUBSCRIBED) {
                LOG_DEBUG(kLongPollerLog, "session %llu is unsubscribed.", Id(sess_id));
                continue;
            }
            uint64_t sync_id = 0;
            if (!entry.event_db || entry.event_db->getSyncId(sync_id) != 0) {
                LOG_ERROR(kLongPollerLog, "Failed to get current sync id of session %llu.", Id(sess_id));
                continue;
            }
            Session subscribed(sess_id);
            subscribed.sync_id = sync_id;
            subscribed.status = Session::SUBSCRIBED;
            subscribed.entry = entry;
            context.subscription_list.push_back(subscribed);
        }
    }
    // The stored sync id lags while events of a session are set aside: the
    // poll asks from where the syncer last found the session up to date.
    if (syncer != nullptr)
        for (Session& subscribed : context.subscription_list)
            subscribed.sync_id = std::max(subscribed.sync_id, syncer->CaughtUpSyncId(subscribed.sess_id));
    context.connection = connection;
    return true;
}

bool LongPoller::IsSupportLongPoll() const
{
    const int32_t build = context.connection.getConnectionInfo().version_info.build_number;
    if (build >= MIN_LONG_POLL_SUPPORT_VERSION)
        return true;
    LOG_DEBUG(kLongPollerLog, "Server version %ld is not support long poll protocol.",
              static_cast<long>(build));
    return false;
}

int LongPoller::LongPollEvent(uint64_t generation)
{
    // With nothing to ask for, 0 sends the loop into the pause that a new Subscribe ends, instead
    // of into the fallback.
    if (context.subscription_list.empty()) {
        LOG_DEBUG(kLongPollerLog, "Conecction %llu has no subscriptions.", Id(conn_id));
        return 0;
    }
    PObject reply;
    const int r = LongPoll(reply, generation);
    if (r >= 0)
        return ProcessResponse(reply);
    // ERR_INT is a wanted break-off by Subscribe, Remove, Pause or Stop. Passed on as an error it
    // would be logged as a failed poll and make the sessions fall back to pulling.
    return r == ERR_INT ? 0 : r;
}

int LongPoller::LongPoll(PObject& reply, uint64_t generation)
{
    PStream stream;
    ProtocolClient client(&stream, context.connection);
    PObject request;
    InitRequest(request, "long_poll");
    request["session"] = context.connection.getConnectionInfo().session;
    request["timeout"] = uint64_t{kHoldSeconds};
    PObject::array_type& subscribe = request["subscribe"].asArray();
    for (const Session& session : context.subscription_list) {
        const Registry::Entry& entry = session.entry;
        LOG_DEBUG(kLongPollerLog, "Long pull session %llu (view: %llu, path: %s) since sync id %llu.",
                  Id(session.sess_id), Id(entry.view_id), entry.remote_path.c_str(), Id(session.sync_id));
        PObject element;
        element["sync_id"] = session.sync_id;
        element["path"] = entry.remote_path;
        element["view_id"] = entry.view_id;
        element["node_id"] = entry.node_id;
        element["recursive"] = uint64_t{entry.recursive ? 1u : 0u};
        subscribe.push_back(element);
    }
    SubscriptionsBuilt();
    // Lowering has to come before the comparison below. A raise up to the comparison shows in the
    // counter, and a later one stays in the flag the client is given. The other way round, a raise
    // between the two steps would be wiped out unseen.
    SetAbort(false);
    // An abort raised since the cycle began is answered here, as the lowered
    // flag no longer carries it.
    if (abort_generation != generation) {
        LOG_DEBUG(kLongPollerLog, "Long poll for connection %llu aborted before it went out.", Id(conn_id));
        return ERR_INT;
    }
    client.SetAbortFlag(&abort_flag);
    // The level is tested first so that masking and printing the whole request costs nothing when
    // debug logging is off.
    if (Logger::IsEnabled(Logger::L_DEBUG, kLongPollerLog))
        LOG_DEBUG(kLongPollerLog, "Long pull request: %s", MaskSecrets(request).toString().c_str());
    const int r = client.Request(SCMD_LONG_POLLING, request, reply, kReplyTimeout);
    if (r < 0) {
        if (r != ERR_INT)
            LOG_ERROR(kLongPollerLog, "Failed to send/recv long poll request. (code: %d)", r);
        return r;
    }
    if (Logger::IsEnabled(Logger::L_DEBUG, kLongPollerLog))
        LOG_DEBUG(kLongPollerLog, "Long pull response: %s", reply.toString().c_str());
    if (reply.hasMember("error")) {
        LOG_ERROR(kLongPollerLog, "Get error response: %s.", reply["error"].toString().c_str());
        return ProtoResp2ErrorCode(reply["error"]["code"].asUInt32());
    }
    return 0;
}

// The reply lists view ids, not session ids. Several sessions of this connection may share a view,
// and each one found gets its own pull job; sessions whose view is not listed stay subscribed.
int LongPoller::ProcessResponse(const PObject& reply)
{
    if (!reply.hasMember("changes") || !reply["changes"].isArray()) {
        LOG_ERROR(kLongPollerLog, "Invalid long poll response. (response: %s)", reply.toString().c_str());
        return -1;
    }
    // Remembers what was asked when changes were reported, so that DoTask can tell in the next
    // round whether the pulls moved a sync id.
    if (!reply["changes"].asArray().empty())
        last_answered = Subscriptions();
    for (const PObject& change : reply["changes"].asArray()) {
        const uint64_t view_id = change.asUInt64();
        Registry::SearchCriteria criteria;
        criteria.connection_id = conn_id;
        criteria.view_id = view_id;
        std::vector<Registry::Entry> found;
        if (Registry::getInstance().Find(criteria, found) == 0) {
            LOG_WARNING(kLongPollerLog, "Can't find session id by view id %llu.", Id(view_id));
            continue;
        }
        for (const Registry::Entry& entry : found) {
            LOG_DEBUG(kLongPollerLog, "Session %llu has events, asking syncer to pull them.",
                      Id(entry.sess_id));
            // Unsubscribed before the job is queued: in the other order, a Subscribe made when a
            // quick pull ends could be overwritten here, and the session would stay out of the
            // polls.
            Unsubscribe(entry.sess_id);
            syncer->AddPullEventJob(entry.sess_id);
        }
    }
    return 0;
}

// Treats the listed sessions as if the server had reported changes for them. They too stay out of
// later rounds until they are subscribed again.
void LongPoller::FallBackPullEvent()
{
    for (const Session& session : context.subscription_list) {
        Unsubscribe(session.sess_id);
        syncer->AddPullEventJob(session.sess_id);
    }
}
