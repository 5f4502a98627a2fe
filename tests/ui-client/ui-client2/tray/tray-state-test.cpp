// What the tray shows, through the recording tray and a recording
// notification service on a private session bus, with the clipboard of a
// private X server read back by a second X client.

#include "ui-client/ui-client2/tray/tray-state.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/log-capture.h"
#include "tests/support/private-display.h"
#include "tests/support/private-session-bus.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/downloads/clipboard-manager.h"
#include "ui-client/ui-client2/popup/main-status-widget.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tray/desktop-notifier.h"

namespace {

// Points into the bus that main() owns, and is set before the tests run. It stays null when tests
// are only listed, which is fine because no fixture is built then.
dvtest::PrivateSessionBus* g_bus = nullptr;
// True once the private X server has come up. When false, main() picks the offscreen platform and
// the clipboard test skips itself.
bool g_display = false;

const char kTooltipStart[] = "Driftvale Backup 3.2-3501\n";

// "<status>|<second line>|<warning strip>", the line whole where it is cut
// to its width and the strip empty while hidden.
std::string PopupLook(const SysTray& tray)
{
    const MainStatusWidget* block = tray.popup().findChild<MainStatusWidget*>();
    const QLabel* line = block->findChild<QLabel*>("SLAVE");
    const QLabel* warning = tray.popup().findChild<QLabel*>("WARNING");
    const QString text = line->toolTip().isEmpty() ? line->text() : line->toolTip();
    // The strip is asked isHidden(), which reports only its own state. isVisible() would also be
    // false whenever the popup around it is not on screen.
    return (QString::number(block->status()) + "|" + text + "|" +
            (warning->isHidden() ? QString() : warning->text()))
        .toStdString();
}

// Gives each test its own options, tray and state on the one bus shared by the program. The state
// asks for the options through a lambda, so a test can change a field and the next query sees it.
// Both tray and options are declared before the state because it refers to them, so they are built
// first and destroyed last.
class TrayStateTest : public ::testing::Test {
protected:
    GeneralOptions options;
    SysTray tray;
    TrayState state{tray, [this] { return options; }};
    // The bus keeps the notifications of earlier tests too, so each test counts from the number
    // found when its fixture is built.
    size_t before = g_bus->Notifications().size();

    // The notifications sent since the test began.
    std::vector<std::string> NotifiedSince(size_t n)
    {
        // The wait is for a total and the result is cut to this test's share: with 4 sent before
        // and n = 2 it waits for 6 and returns from index 4. Surplus notifications would be
        // returned as well, so callers assert the size before indexing.
        std::vector<std::string> all = g_bus->WaitForNotifications(before + n);
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }
};

TEST_F(TrayStateTest, EveryStateSetsItsModeAndIconThenItsPopupState)
{
    struct Case {
        std::function<void(TrayState&)> call;
        int mode;
        // The icon the state call itself sets, before the popup's own state operation may replace
        // it.
        int icon;
        // The popup's state afterwards; nullptr: as it was before.
        const char* look;
    };
    // The first row hands its mode and icon in directly and leaves the popup alone; in the others
    // the called slot chooses them. Every call ends in false, the place where setTray() takes the
    // balloon flag, so none may notify.
    const Case cases[] = {
        {[](TrayState& s) { s.slotSetTray_StartFromTrayUpdater(3, 7, "st", "t", false); }, 3, 7, nullptr},
        {[](TrayState& s) { s.slotSetTrayUpToDate_StartFromTrayUpdater("st", "t", false); }, 1, 3, "0||"},
        {[](TrayState& s) { s.slotSetTraySyncing_StartFromTrayUpdater("st", "t", 4, false); }, 1, 2,
         "1|Processing 4 file(s)...|"},
        {[](TrayState& s) { s.slotSetTrayLockedFile_StartFromTrayUpdater("st", "t", false); }, 1, 2, "1||st"},
        {[](TrayState& s) { s.slotSetTrayPause_StartFromTrayUpdater("st", "t", false); }, 2, 0, "2||"},
        {[](TrayState& s) { s.slotSetTrayWarnig_StartFromTrayUpdater("st", "t", false); }, 1, 4, "4||st"},
        {[](TrayState& s) { s.slotSetTrayConnecting_StartFromTrayUpdater("st", "t", false); }, 1, 1, "3||"},
        {[](TrayState& s) { s.slotSetTrayError_StartFromTrayUpdater("st", "t", true, false); }, 1, 4,
         "4|st|"},
    };
    for (const bool bw : {false, true}) {
        options.use_bw_icon = bw;
        for (const Case& c : cases) {
            // A new tray for each row keeps the look left by one state from satisfying the check
            // of the next.
            SysTray fresh({}, [this] { return options.use_bw_icon; });
            // Puts the popup in a known state, "4|before|", so a row without a look can prove that
            // the popup was not touched.
            fresh.setTrayError("before", false);
            TrayState s(fresh, [this] { return options; });
            c.call(s);
            EXPECT_EQ(fresh.styledMenuAllowed(), c.mode >= 1 && c.mode <= 3) << c.mode;
            EXPECT_EQ(fresh.toolTip(), kTooltipStart + QStringLiteral("st"));
            // The popup's state operation draws its own icon last: the
            // connecting state ends on the neutral one.
            const int icon = c.look == nullptr ? c.icon : c.icon == 1 ? 6 : c.icon;
            // The connecting row has icon 1 and a look, so 6 is expected. The first row has no
            // look and keeps its 7, and the syncing row keeps its 2.
            EXPECT_EQ(fresh.iconType(), icon) << c.mode;
            EXPECT_EQ(fresh.iconFile(), SysTray::IconFile(icon, bw)) << c.mode << " bw " << bw;
            EXPECT_EQ(PopupLook(fresh), c.look == nullptr ? "4|before|" : c.look) << c.mode;
        }
    }
    EXPECT_EQ(g_bus->Notifications().size(), before);
}

TEST_F(TrayStateTest, ABalloonWithoutTitleIsTitledWithTheApplicationsName)
{
    // The empty fourth argument is the title under test; the final true asks for the balloon.
    state.setTray(SysTray::TrayModeNormal, SysTray::ICON_UPTODATE, "All files are up to date", "", true);
    EXPECT_TRUE(tray.toolTip().startsWith(QLatin1String(kTooltipStart)));
    const std::vector<std::string> sent = NotifiedSince(1);
    ASSERT_EQ(sent.size(), 1u);
    // A recorded notification is one line of tab-separated fields: application, icon name, title,
    // text and timeout in milliseconds.
    EXPECT_EQ(sent[0], "driftvale-ui\tdialog-information\tDriftvale Backup\tAll files are up to date\t5000");
}

TEST_F(TrayStateTest, NotificationsOffSilenceOnlyTheStartBalloon)
{
    options.enable_desktop_notification = false;
    // Nothing is waited for here. Had this message been sent, it would come first and take the
    // place of "Title" in sent[0] below.
    state.showTrayMessage(StrTable::LoadStr(StrTable::msg_startup), StrTable::LoadStr(StrTable::msg_running),
                          5000);
    state.setTray(SysTray::TrayModeNormal, SysTray::ICON_SYNCING, "Syncing", "Title", true);
    state.slotShareLinkFail_StartFromDownloadManager("v.bin");
    std::vector<std::string> sent = NotifiedSince(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "driftvale-ui\tdialog-information\tTitle\tSyncing\t5000");
    EXPECT_EQ(
        sent[1],
        "driftvale-ui\tdialog-warning\tSharing v.bin\tFailed to create the file sharing link. Please try "
        "again.\t5000");

    // The same state object must pick up the changed option, since it was given a function and not
    // a fixed value.
    options.enable_desktop_notification = true;
    state.showTrayMessage("Running", "Driftvale is running.", 5000);
    // The count still runs from the start of the test, so the third notification is the new one
    // and sits at index 2.
    sent = NotifiedSince(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2], "driftvale-ui\tdialog-information\tRunning\tDriftvale is running.\t5000");
}

TEST_F(TrayStateTest, EachShareLinkOutcomeHasItsBalloonAndTheLinkGoesToTheClipboard)
{
    // The link is read back by a separate X client, which cannot see a clipboard held by the
    // offscreen platform.
    if (!g_display) {
        GTEST_SKIP() << "no X server here";
    }
    state.slotShareLinkNoHost_StartFromDownloadManager("a.txt");
    state.slotShareLinkNotSupport_StartFromDownloadManager("b.txt");
    // The only one of the three calls that carries a link, and so the one whose link the reader
    // must find on the clipboard.
    state.slotShareLink_FinishFromDownloadManager("c.txt", "http://192.0.2.7:5001/fbsharing/link1");
    const std::vector<std::string> sent = NotifiedSince(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0],
              "driftvale-ui\tdialog-warning\tSharing a.txt\tCannot get sharing link, please turn on File "
              "Sharing in BHOS Hopwire advanced settings.\t5000");
    EXPECT_EQ(sent[1],
              "driftvale-ui\tdialog-warning\tSharing b.txt\tCannot get sharing link, please make sure "
              "your BHOS has been upgraded to 5.2 or above.\t5000");
    EXPECT_EQ(sent[2],
              "driftvale-ui\tdialog-information\tSharing c.txt\tThe file sharing link for c.txt has been "
              "copied to your clipboard.\t5000");

    // The clipboard's owner must answer while the other client reads.
    QProcess reader;
    QEventLoop loop;
    // Connected before the start, so the end of even a very short run cannot be missed. An event
    // loop is used because a blocking wait would keep this process from serving the clipboard
    // request.
    QObject::connect(&reader, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                     &QEventLoop::quit);
    reader.start(QString::fromUtf8(DV_CLIPBOARD_READER_PATH), QStringList());
    // A program that could not be started never emits finished(), and entering the loop would then
    // hang the test. Skipping it leaves the output empty, and the comparison below fails instead.
    if (reader.state() != QProcess::NotRunning) {
        loop.exec();
    }
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()),
              QStringLiteral("http://192.0.2.7:5001/fbsharing/link1\t\n"));
}

TEST_F(TrayStateTest, TheRecentListHoldsTheTwentyNewestFilesWithARenamesNewPath)
{
    dvtest::TempDir dir;
    HistoryDB& history = HistoryDB::getInstance();
    ASSERT_EQ(history.initialize(ustring(dir / "history.sqlite")), 0);
    // A first load from an empty database must leave the list empty, so the rows checked later
    // come from the second load.
    state.initRecentFiles(history);
    EXPECT_TRUE(tray.popup().recentPaths().isEmpty());
    for (int i = 0; i < 30; ++i) {
        HistoryDB::Entry entry;
        entry.name = ("f" + std::to_string(i) + ".txt").c_str();
        entry.path = ("/home/u/sync/f" + std::to_string(i) + ".txt").c_str();
        entry.session_id = 1;
        // Times rise by one second per entry, so the newest entry is also the last one written.
        entry.update_time = 1700000000u + static_cast<uint32_t>(i);
        entry.action = DriftvaleClient::FA_DOWNLOAD;
        // The newest entry is a rename: path keeps the old name f29.txt and opt carries the new
        // one, which is what the list has to show.
        if (i == 29) {
            entry.action = DriftvaleClient::FA_RENAME_LOCAL;
            entry.opt = "/home/u/sync/renamed.txt";
        }
        ASSERT_EQ(history.updateEntry(entry), 0);
    }
    state.initRecentFiles(history);
    // The history is a process-wide singleton on a file in this test's temporary directory, so it
    // is closed before that directory goes. The rows are then read from the popup alone.
    history.destroy();
    // Top row first: the newest on top.
    const QStringList recent = tray.popup().recentPaths();
    // Of entries 0 to 29 the twenty newest are 29 down to 10, which makes f10.txt the bottom row.
    ASSERT_EQ(recent.size(), 20);
    EXPECT_EQ(recent.front(), QStringLiteral("/home/u/sync/renamed.txt"));
    EXPECT_EQ(recent[1], QStringLiteral("/home/u/sync/f28.txt"));
    EXPECT_EQ(recent.back(), QStringLiteral("/home/u/sync/f10.txt"));
}

TEST(DesktopNotifierTest, WithoutAServiceABalloonIsDroppedWithAWarningAtOnce)
{
    // This bus is started with false, unlike the one in main(), and so has no notification service
    // on it.
    dvtest::PrivateSessionBus bare(false);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(bare.address()), "bare");
    ASSERT_TRUE(bus.isConnected());
    dvtest::LogCapture log("ui_mgr_debug=7\n");
    EXPECT_EQ(SendDesktopNotification("t", "m", BalloonIcon::Information, 5000, bus), -1);
    // A connection name that was never opened gives an unconnected bus, the second way in which
    // sending must fail with -1.
    EXPECT_EQ(SendDesktopNotification("t", "m", BalloonIcon::Information, 5000, QDBusConnection("none")), -1);
    EXPECT_TRUE(log.Has("No desktop notification service"));
    // Qt keeps a named connection registered until it is closed by name, so it is closed here
    // while its bus still runs.
    QDBusConnection::disconnectFromBus("bare");
}

} // namespace

// The bus and display are declared before the application, so they are started first and outlive
// it on the way out.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs neither bus nor display.
    std::unique_ptr<dvtest::PrivateSessionBus> bus;
    std::unique_ptr<dvtest::PrivateDisplay> display;
    if (!::testing::GTEST_FLAG(list_tests)) {
        bus = std::make_unique<dvtest::PrivateSessionBus>(true);
        display = std::make_unique<dvtest::PrivateDisplay>();
        g_display = display->ok();
    }
    g_bus = bus.get();
    if (!g_display) {
        // Qt reads this variable when the application object is constructed, so it has to be set
        // before that.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The tests compare the texts shown to the user, so the string table is loaded before any of
    // them runs.
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
