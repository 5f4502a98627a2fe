// Shares turned read-only on the real test server, from the share monitor's
// pass through the model to the daemon manager on its own thread: each task
// is stored read-only and reported once, the daemon reloads its permission
// alone, and a task whose encrypted share is mounted again is resumed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include "lib/channel/channel.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/qt-application.h"
#include "tests/support/wait-for.h"
#include "tests/ui-client/ui-client2/daemon/operations-fixture.h"
#include "tests/ui-client/ui-client2/server-calls/server-login.h"
#include "ui-client/ui-client2/model/monitor-thread.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

using namespace std::chrono_literals;
using dvtest::TestCertificates;
using uicoretest::Actions;

// Both tasks are driven by polling, so the fixture shortens the monitor's interval for the test
// and puts the longer one back afterwards. The interval is set through a static call and therefore
// outlives the fixture object.
class PermissionChangeTest : public uicoretest::OperationsTest {
protected:
    void SetUp() override
    {
        OperationsTest::SetUp();
        dvtest::EnsureQtApplication();
        // The test server shows a certificate from the test CA, so the CA path has to be set
        // before the login.
        Channel::SetVerifyCAPath(TestCertificates::Get().ca());
        // At 10ms between passes the change is picked up well inside the 20s wait below; TearDown
        // returns to 1000ms for the tests that follow in this process.
        MonitorThread::SetMonitorSecond(10ms);
        SystemSettings::initialize();
    }
    void TearDown() override
    {
        MonitorThread::SetMonitorSecond(1000ms);
        OperationsTest::TearDown();
    }
};

TEST_F(PermissionChangeTest, AShareTurnedReadOnlyReloadsItsTaskAndAMountedShareResumesIts)
{
    const TestCertificates& certs = TestCertificates::Get();
    const dvtest::UiServer server(certs.serverCert(), certs.serverKey());
    uicoretest::RecordingDaemon daemon;
    ConnectionEntry entry;
    uicoretest::LogIn(server, entry);
    // The view ids 9 and 11 tie these stored tasks to the two shares that the journal changes
    // further down.
    const SessionInfo docs = StoredTask(entry, "docs", 9);
    const SessionInfo photos = StoredTask(entry, "photos", 11);

    std::mutex mutex;
    std::vector<quint64> reported; // guarded by mutex
    // A direct connection runs the lambda on whichever thread emits, hence the mutex. It records
    // ids without removing duplicates, so a change reported twice shows up as an extra entry.
    const QMetaObject::Connection counting = QObject::connect(
        BHManager::getInstance(), &BHManager::sigPermChangeSessions_StartToDaemonManager,
        BHManager::getInstance(),
        [&](QVector<SessionInfo> changed) {
            const std::lock_guard<std::mutex> hold(mutex);
            for (const SessionInfo& task : changed)
                reported.push_back(task.session_id);
        },
        Qt::DirectConnection);
    // These two connections name no type, so Qt chooses at each emit by the thread the manager
    // then belongs to. They can be made before startThread for that reason.
    QObject::connect(BHManager::getInstance(), &BHManager::sigPermChangeSessions_StartToDaemonManager,
                     &manager, &DaemonManager::slotSessionPermChanged_StartFromBHManager);
    QObject::connect(BHManager::getInstance(), &BHManager::sigResumeSessionForMounted_StartToDaemonManager,
                     &manager, &DaemonManager::slotResumeSessionForMounted_StartFromBHManager);
    // Linking before startThread keeps this call and setSessionError on the test's thread, with no
    // manager thread running yet. The link already sends one "resume" for photos, which the counts
    // below include.
    manager.slotLinkBH_StartFromClientManager(entry, {docs, photos});
    // The encrypted share is not mounted yet; its task waits for it.
    manager.setSessionError(photos.session_id, SessionObj::SESSION_ERR_NOT_MOUNTED);
    manager.startThread();

    // Both shares change once the tasks are linked.
    server.Journal(
        R"({"view_id": 9, "share": {"name": "docs", "node_id": 90, "privilege": {"alice": "read-only"}, "is_mounted": 1}}
{"view_id": 11, "share": {"name": "photos", "privilege": {"alice": "read-only"}, "is_encryption": 1, "is_mounted": 1}}
)");
    // This asks the server itself until view 11 reads as mounted, so a journal that was never
    // applied fails here and not in the longer wait on the daemon's requests.
    ASSERT_TRUE(dvtest::WaitFor([&] {
        std::list<View> views;
        ProBHGetListViewBySession(&views, entry.connection_info, entry.proxy_info, entry.tunnel_info,
                                  nullptr);
        return std::any_of(views.begin(), views.end(),
                           [](const View& v) { return v.view_id == 11 && v.is_mounted; });
    }));

    // Counts exact matches of one recorded action, ids included, so a request for the other task
    // is never counted.
    const auto sent = [&](const std::string& action) {
        const Actions actions = daemon.Actions();
        return std::count(actions.begin(), actions.end(), action);
    };
    // The wait needs more than one "resume" because the link sent the first; a bound of one would
    // be met before the mount was noticed. Only photos is waited for, and docs is checked once the
    // manager has stopped.
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            // The model relays its monitors' reports on the main thread.
            QCoreApplication::processEvents();
            return sent(Of("reload_session", photos.session_id)) > 0 &&
                   sent(Of("resume", photos.session_id)) > 1;
        },
        20s))
        << daemon.Actions().size();
    // The blocking call returns only after quitDaemon has run on the manager's thread, so
    // joinThread follows a quit already carried out. It has to come from another thread than the
    // manager's, or it would deadlock.
    QMetaObject::invokeMethod(&manager, "quitDaemon", Qt::BlockingQueuedConnection);
    manager.joinThread();
    QObject::disconnect(counting);

    // The order of the two reports is not fixed, so they are sorted. The expected list puts docs
    // first because it was stored first and is taken to have the lower id.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<quint64>{docs.session_id, photos.session_id})) << "each change once";
    EXPECT_EQ(sent(Of("reload_session", docs.session_id)), 1);
    EXPECT_EQ(sent(Of("reload_session", photos.session_id)), 1);
    EXPECT_EQ(sent(Of("resume", photos.session_id)), 2) << "once at the link, once mounted";
    // The counts above guarantee two reloads here, so these checks cannot pass by finding nothing.
    // The flags say that only the permission changed and the filter stays as it is.
    for (const PObject& request : daemon.Requests()) {
        if (request["action"].asString() == "reload_session") {
            EXPECT_EQ(request["read_only"].asUInt64(), 1u);
            EXPECT_EQ(request["do_reload_filter"].asUInt64(), 0u);
        }
    }
    for (const SessionInfo& task : {docs, photos}) {
        SessionInfo stored;
        // Reads the row back from the database, since the docs and photos copies held here date
        // from before the change.
        ASSERT_EQ(SystemDB::getSessionInfoBySessionID(task.session_id, stored), 0);
        EXPECT_TRUE(stored.isReadOnly()) << task.share_name.c_str();
    }
}

} // namespace
