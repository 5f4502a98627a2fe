/*
 * Drives EventDispatcher with hand-made events and checks which handler class takes each one, what
 * is filtered out ahead of the handlers, and what a handler can tell its worker. Prepare loads an
 * event, the session entry and a connection into the shared context and resets the controller;
 * Dispatch then settles the event itself or passes it to a handler. The outcome is read from the
 * return value, the controller and the calls the scripted handlers recorded. Context and
 * controller are reused within a test, so Prepare has to run before each Dispatch.
 */
#include "client/core/dispatcher/event-dispatcher.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/dispatcher/worker-controller.h"
#include "tests/support/fake-worker.h"
#include "tests/support/log-capture.h"
#include "tests/support/scripted-handlers.h"
#include "tests/support/session-entry.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::FakeWorker;
using dvtest::LogCapture;
using dvtest::ScriptedHandlers;

// Mode bits for the tables below: a mode without S is a local event, one without D a file.
constexpr uint32_t D = Event::F_DIR;
constexpr uint32_t S = Event::F_SERVER;

// The session id matches the sess_id of the fixture's entry. The default sync id is an ordinary
// one; cases that want a forced download pass Event::kForcedSyncId.
Event MakeEvent(Event::Type type, uint32_t mode, const char* path, uint64_t sync_id = 5)
{
    Event event;
    event.m_type = type;
    event.m_mode = mode;
    event.m_path = path;
    event.m_sess_id = 3;
    event.m_sync_id = sync_id;
    return event;
}

class DispatcherTest : public ::testing::Test {
protected:
    // One event through a dispatcher of scripted handlers: the class that
    // took it, "" when none did.
    std::string Route(const Event& event, long build = 3200)
    {
        // Fresh handlers for each call, so calls recorded for an earlier case cannot be counted
        // here.
        ScriptedHandlers handlers;
        EventDispatcher dispatcher(handlers);
        Prepare(event, build);
        const int r = dispatcher.Dispatch(context, controller);
        const std::vector<std::string> calls = handlers.script.Calls();
        if (calls.empty()) {
            // -1 means that no handler took the event. A filtered event records no call either,
            // but returns 0 and so fails here.
            EXPECT_EQ(r, -1);
            return "";
        }
        EXPECT_EQ(calls.size(), 1u);
        // A recorded call starts with the class name, which ends at the first space; a call
        // without a space is returned whole.
        return calls[0].substr(0, calls[0].find(' '));
    }

    void Prepare(const Event& event, long build = 3200)
    {
        ConnectionInfo info;
        info.conn_id = 2;
        info.version_info.build_number = build;
        // Clear goes first so that nothing of the previous event remains, and Update last, once
        // event, entry and connection are all set.
        context.Clear();
        context.SetEvent(event);
        context.SetEntry(entry);
        context.SetConnection(Connection(info, nullptr, nullptr));
        context.Update();
        // Without this, the next case could read the error action and callback left by the last
        // dispatch.
        controller.Reset();
    }

    Registry::Entry Entry() const { return entry; }

    // Declared before entry, whose initialiser passes it to TakeEveryFile: members are built in
    // declaration order.
    dvtest::TempDir lists;
    Registry::Entry entry = [this] {
        Registry::Entry e;
        e.sess_id = 3;
        e.conn_id = 2;
        e.recursive = true;
        e.local_path = "/home/u/sync";
        // A handler's filters read them.
        dvtest::TakeEveryFile(e, lists);
        return e;
    }();
    FakeWorker worker;
    WorkerController controller{&worker};
    EventContext context;
};

TEST_F(DispatcherTest, EachEventGoesToTheFirstClassOfItsTypeThatTakesIt)
{
    struct Case {
        Event event;
        long build;
        const char* handler;
    };
    const uint64_t forced = Event::kForcedSyncId;
    // A creation with F_RESCAN goes to RescanHandler even when F_EXPAND is set too. For server
    // files the forced sync id wins over the build: at 3111 it gives ForceDownloadHandler, while
    // an ordinary id gives DownloadRemoteHandlerV0 there and DownloadRemoteHandler at 3112.
    const std::vector<Case> cases = {
        {MakeEvent(Event::EV_CREATE, D | Event::F_RESCAN, "/"), 3200, "RescanHandler"},
        {MakeEvent(Event::EV_CREATE, D | Event::F_RESCAN | Event::F_EXPAND, "/a"), 3200, "RescanHandler"},
        {MakeEvent(Event::EV_CREATE, D | Event::F_EXPAND, "/a"), 3200, "ExpandHandler"},
        {MakeEvent(Event::EV_CREATE, S | D | Event::F_SERVER_SUBDIR_RESCAN, "/a"), 3200,
         "ExpandServerDeleteHandler"},
        {MakeEvent(Event::EV_CREATE, D | Event::F_LOCAL_SUBDIR_RESCAN_STAT, "/a"), 3200,
         "ExpandLocalDeleteHandler"},
        {MakeEvent(Event::EV_CREATE, 0, "/a"), 3200, "UploadLocalHandler"},
        {MakeEvent(Event::EV_CREATE, S, "/a", forced), 3000, "ForceDownloadHandler"},
        {MakeEvent(Event::EV_CREATE, S, "/a"), 3111, "DownloadRemoteHandlerV0"},
        {MakeEvent(Event::EV_CREATE, S, "/a"), 3112, "DownloadRemoteHandler"},
        // A rescan is a creation only: a modification that carries the flag
        // is an upload.
        {MakeEvent(Event::EV_MODIFY, Event::F_RESCAN, "/a"), 3200, "UploadLocalHandler"},
        {MakeEvent(Event::EV_MODIFY, S | D | Event::F_SERVER_SUBDIR_RESCAN_STAT, "/a"), 3200,
         "ExpandServerDeleteHandler"},
        {MakeEvent(Event::EV_MODIFY, S, "/a", forced), 3111, "ForceDownloadHandler"},
        {MakeEvent(Event::EV_MODIFY, S, "/a"), 3111, "DownloadRemoteHandlerV0"},
        {MakeEvent(Event::EV_MODIFY, S, "/a"), 3112, "DownloadRemoteHandler"},
        {MakeEvent(Event::EV_REMOVE, D | Event::F_LOCAL_SUBDIR_RESCAN, "/a"), 3200,
         "ExpandLocalDeleteHandler"},
        {MakeEvent(Event::EV_REMOVE, S | D | Event::F_SERVER_SUBDIR_RESCAN, "/a"), 3200,
         "ExpandServerDeleteHandler"},
        {MakeEvent(Event::EV_REMOVE, S, "/a"), 3200, "RemoveLocalHandler"},
        {MakeEvent(Event::EV_REMOVE, 0, "/a"), 3200, "RemoveRemoteHandler"},
        {MakeEvent(Event::EV_RENAME, 0, "/a"), 3200, "RenameRemoteHandler"},
        // Nobody takes a server rename or an empty event.
        {MakeEvent(Event::EV_RENAME, S, "/a"), 3200, ""},
        {MakeEvent(Event::EV_EMPTY, 0, "/a"), 3200, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Route(c.event, c.build), c.handler) << c.event.toString().c_str() << " build " << c.build;
}

TEST_F(DispatcherTest, NoTakerIsACritAndTheEventBack)
{
    LogCapture log("worker_debug=7\n");
    EXPECT_EQ(Route(MakeEvent(Event::EV_RENAME, S, "/x")), "");
    EXPECT_TRUE(log.Has("[CRIT] event-dispatcher.cpp")) << log.Text();
    EXPECT_TRUE(log.Has("No handler found for event '")) << log.Text();
}

// Every slot of the standard factory holds a working handler: a server
// removal of a path that is already gone is carried out and done.
TEST_F(DispatcherTest, TheStandardHandlersCarryOutAServerRemoval)
{
    LogCapture log("worker_debug=6\n");
    EventDispatcher dispatcher(StandardHandlers());
    Prepare(MakeEvent(Event::EV_REMOVE, S, "/gone"));
    // 0 together with ACTION_DEFAULT means the handler finished and asked nothing more of the
    // worker: a missing file is no failure.
    EXPECT_EQ(dispatcher.Dispatch(context, controller), 0);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DEFAULT);
    EXPECT_TRUE(log.Has("File '")) << log.Text();
    EXPECT_TRUE(log.Has("has already been removed.")) << log.Text();
}

// A value of action other than ACTION_DEFAULT also means that the event ends in the filter, so no
// handler may be called.
struct FilterCase {
    const char* name;
    Event event;
    bool recursive;
    bool pause;
    ErrorAction action; // ACTION_DEFAULT: passes to a handler
};

TEST_F(DispatcherTest, ThePreliminaryFilterDropsRootPausedAndTooDeepEvents)
{
    // Of the root's own events only the plain local one is dropped. A pause sends the upload back
    // for later but lets expand and rescan events through. With recursive off, the root and files
    // directly in it pass: /a as a file does, /a as a folder and /a/b do not.
    const std::vector<FilterCase> cases = {
        {"local root folder", MakeEvent(Event::EV_CREATE, D, "/"), true, false, ACTION_DONE},
        {"local root rescan", MakeEvent(Event::EV_CREATE, D | Event::F_RESCAN, "/"), true, false,
         ACTION_DEFAULT},
        {"local root subdir scan", MakeEvent(Event::EV_MODIFY, D | Event::F_LOCAL_SUBDIR_RESCAN, "/"), true,
         false, ACTION_DEFAULT},
        {"server root folder", MakeEvent(Event::EV_MODIFY, S | D, "/"), true, false, ACTION_DEFAULT},
        {"paused upload", MakeEvent(Event::EV_MODIFY, 0, "/a"), true, true, ACTION_RETURN_EVENT},
        {"paused expand", MakeEvent(Event::EV_CREATE, D | Event::F_EXPAND, "/a"), true, true, ACTION_DEFAULT},
        {"paused rescan", MakeEvent(Event::EV_CREATE, D | Event::F_RESCAN, "/a"), true, true, ACTION_DEFAULT},
        {"flat: file in the folder", MakeEvent(Event::EV_MODIFY, 0, "/a"), false, false, ACTION_DEFAULT},
        {"flat: the folder itself", MakeEvent(Event::EV_CREATE, D | Event::F_RESCAN, "/"), false, false,
         ACTION_DEFAULT},
        {"flat: folder in the folder", MakeEvent(Event::EV_MODIFY, D, "/a"), false, false, ACTION_DONE},
        {"flat: file below a folder", MakeEvent(Event::EV_MODIFY, 0, "/a/b"), false, false, ACTION_DONE},
        {"flat: server file below", MakeEvent(Event::EV_MODIFY, S, "/a/b"), false, false, ACTION_DONE},
    };
    LogCapture log("worker_debug=6\n");
    for (const FilterCase& c : cases) {
        entry.recursive = c.recursive;
        entry.pause = c.pause;
        ScriptedHandlers handlers;
        EventDispatcher dispatcher(handlers);
        Prepare(c.event);
        // Dispatch returns 0 for a dropped event as well as for a handled one, so the action and
        // the number of calls have to tell them apart.
        EXPECT_EQ(dispatcher.Dispatch(context, controller), 0) << c.name;
        EXPECT_EQ(controller.GetErrorAction(), c.action) << c.name;
        EXPECT_EQ(controller.GetErrorCallback(), nullptr) << c.name;
        EXPECT_EQ(handlers.script.Calls().size(), c.action == ACTION_DEFAULT ? 1u : 0u) << c.name;
    }
    EXPECT_TRUE(log.Has("Worker (7): Ignore local root folder event: sess_id = '3'")) << log.Text();
    EXPECT_TRUE(log.Has("Worker (7): session 3 is paused, process this event (/a) later.")) << log.Text();
    EXPECT_TRUE(log.Has("Worker (7): Filter out recursive events. (path: /a, type: dir)")) << log.Text();
    EXPECT_TRUE(log.Has("Worker (7): Filter out recursive events. (path: /a/b, type: file)")) << log.Text();
}

// Counts its runs in the caller's int, which must outlive the callback.
class Noting : public ErrorCallback {
public:
    explicit Noting(int& runs) : m_runs(runs) {}
    void Exec(EventContext&) override { ++m_runs; }

private:
    int& m_runs;
};

TEST_F(DispatcherTest, TheHandlerSteersItsWorkerThroughTheController)
{
    ScriptedHandlers handlers;
    int runs = 0;
    // Runs inside Dispatch, when the handler is already tied to this worker and controller. Its
    // return value must come back from Dispatch unchanged.
    handlers.script.Set([&](EventHandler& h, HandlerKind) {
        h.SetAbortable(true);
        h.SetWorkingType(W_TYPE_UPLOAD);
        h.SetUINotification(UI_NOTIFY_CLIENT_MODIFY);
        h.SetErrorAction(ACTION_RETRY, std::make_unique<Noting>(runs));
        // Replaces the callback given with ACTION_RETRY but leaves that action in place.
        h.SetCallback(std::make_unique<Noting>(runs));
        EXPECT_EQ(h.GetWorkerId(), 7);
        EXPECT_EQ(h.GetAbortFlag(), &worker.abort_flag);
        EXPECT_FALSE(h.IsPaused());
        return -19;
    });
    EventDispatcher dispatcher(handlers);
    Prepare(MakeEvent(Event::EV_MODIFY, 0, "/a"));
    EXPECT_EQ(dispatcher.Dispatch(context, controller), -19);
    // The abortable flag and the working type reach the worker itself; the notification, action
    // and callback wait in the controller to be read.
    EXPECT_TRUE(worker.abortable);
    EXPECT_EQ(worker.working_type, W_TYPE_UPLOAD);
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_CLIENT_MODIFY);
    EXPECT_EQ(controller.GetErrorAction(), ACTION_RETRY) << "SetCallback keeps the action";
    ASSERT_NE(controller.GetErrorCallback(), nullptr);
    controller.GetErrorCallback()->Exec(context);
    // Dispatch leaves the callback to its caller: had it run one itself, runs would be 2 here.
    EXPECT_EQ(runs, 1);
    controller.Reset();
    EXPECT_EQ(controller.GetErrorAction(), ACTION_DEFAULT);
    EXPECT_EQ(controller.GetUINotification(), UI_NOTIFY_NONE);
    EXPECT_EQ(controller.GetErrorCallback(), nullptr);
}

TEST(EventHandlerTest, SystemFilterCodes)
{
    // Each pair sits on a boundary: -65536 is a system filter code and -65535 is not, and likewise
    // -68096 and -68095 for the preserved ones. SetSystemFilterType changes the code in place,
    // moving it down by 65536: -523 becomes -66059.
    EXPECT_TRUE(EventHandler::IsSystemFilterType(-65536));
    EXPECT_FALSE(EventHandler::IsSystemFilterType(-65535));
    EXPECT_TRUE(EventHandler::IsPreserveSystemFilterEvent(-68096));
    EXPECT_FALSE(EventHandler::IsPreserveSystemFilterEvent(-68095));
    int code = -523;
    EventHandler::SetSystemFilterType(code);
    EXPECT_EQ(code, -66059);
}

} // namespace
