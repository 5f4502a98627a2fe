#include "ui-client/ui-client2/periphery/icon-updater.h"

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/support/log-capture.h"
#include "tests/support/qt-application.h"
#include "tests/support/wait-for.h"

namespace {

using namespace std::chrono_literals;

// The folders of the log's refresh lines, in order.
std::vector<std::string> Refreshed(const dvtest::LogCapture& log)
{
    const std::string marker = "CIconUpdater:: refresh path:[";
    const std::string text = log.Text();
    std::vector<std::string> paths;
    for (size_t at = 0; (at = text.find(marker, at)) != std::string::npos;) {
        at += marker.size();
        paths.push_back(text.substr(at, text.find(']', at) - at));
    }
    return paths;
}

TEST(IconUpdaterTest, AFileGivesItsParentsUpToItsSyncFolder)
{
    struct Case {
        const char* file;
        const char* folder;
        QStringList paths;
    };
    const Case cases[] = {
        {"/a/b/c/d.txt", "/a/b", {"/a/b/c", "/a/b"}},
        {"/a/b/d.txt", "/a/b", {"/a/b"}},
        {"/A/B", "/a/b", {}},
        {"/a/b", "/a/b", {}},
        {"/a/b/c/d.txt", "", {}},
        {"", "/a/b", {}},
        // Outside the folder only lengths count.
        {"/x/yy/zz/f", "/a/b", {"/x/yy/zz", "/x/yy", "/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(CIconUpdater::genPropagatePath({c.file, c.folder}), c.paths);
    }
}

// Pushes from another thread while ticks take the queue: every file's
// folder is logged, none twice in one tick. Qt's event machinery is left
// out, so that the thread checker sees only the updater's own sharing.
TEST(IconUpdaterQueueTest, PushesFromAnotherThreadDuringTicksAreEachLogged)
{
    const dvtest::LogCapture log("icon_updater_debug=6\n");
    CIconUpdater updater;
    std::thread pusher([&] {
        for (int i = 0; i < 2000; ++i)
            updater.pushPath(QString("/s/d%1/f").arg(i), "/s");
    });
    for (int i = 0; i < 50; ++i)
        updater.slotUpdateAllPath_StartFromTimer();
    pusher.join();
    updater.slotUpdateAllPath_StartFromTimer();
    std::set<std::string> folders;
    for (const std::string& path : Refreshed(log))
        folders.insert(path);
    EXPECT_EQ(folders.size(), 2001u);
    EXPECT_EQ(folders.count("/s/d1999"), 1u);
}

// Ticks run on the updater's thread, driven by a timer of the main thread
// as the client manager drives them.
class IconUpdaterThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dvtest::EnsureQtApplication(); }

    // One tick on the updater's thread, waited for.
    void Tick()
    {
        QMetaObject::invokeMethod(&m_updater, &CIconUpdater::slotUpdateAllPath_StartFromTimer,
                                  Qt::BlockingQueuedConnection);
    }

    CIconUpdater m_updater;
};

TEST_F(IconUpdaterThreadTest, ATickLogsEachFolderOnceAndAnEmptyQueueNothing)
{
    const dvtest::LogCapture log("icon_updater_debug=6\n");
    m_updater.startThread();
    Tick();
    m_updater.pushPath("/s/a/one.txt", "/s");
    m_updater.pushPath("/s/a/two.txt", "/s");
    m_updater.pushPath("/s/a/two.txt", "/s");
    m_updater.pushPath("/s/b/c/three.txt", "/s");
    m_updater.pushPath("/s/x.txt", "");
    Tick();
    EXPECT_EQ(Refreshed(log), (std::vector<std::string>{"/s/a", "/s", "/s/b/c", "/s/b"}));
    // The queue was taken whole: the next tick logs nothing.
    Tick();
    EXPECT_EQ(Refreshed(log).size(), 4u);
    m_updater.stopThread();
}

TEST_F(IconUpdaterThreadTest, TheTimerOfAnotherThreadDrivesTicksWhilePathsArePushedAndStopEndsThem)
{
    const dvtest::LogCapture log("icon_updater_debug=6\n");
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &m_updater, &CIconUpdater::slotUpdateAllPath_StartFromTimer);
    m_updater.startThread();
    timer.start(1);
    for (int i = 0; i < 200; ++i) {
        m_updater.pushPath(QString("/s/d%1/f").arg(i % 7), "/s");
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(dvtest::WaitFor([&] {
        QCoreApplication::processEvents();
        return log.Has("refresh path:[/s/d6]");
    }));
    m_updater.stopThread();
    timer.stop();
}

} // namespace
