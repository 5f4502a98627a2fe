/*
 * Takes one Launcher through a whole upgrade inside the test process and checks its dialog before
 * and after. The install root holds a package while the user root has no copy yet, so there is
 * something to unpack. Run() and Start() come before exec(), and the event filter counts the
 * dialog's shows and hides from then on.
 */
#include "ui-client/launcher/launcher.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QPushButton>
#include <gtest/gtest.h>

#include "tests/ui-client/launcher/launcher-fixture.h"
#include "ui-client/launcher/service.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// Counts the dialog's show and hide events.
class ShowCounter : public QObject {
public:
    int shown = 0;
    int hidden = 0;

protected:
    // Returning false lets every event go on to the dialog; the filter only watches.
    bool eventFilter(QObject*, QEvent* event) override
    {
        shown += event->type() == QEvent::Show;
        hidden += event->type() == QEvent::Hide;
        return false;
    }
};

TEST(LauncherDialogTest, AnUpgradeShowsTheDialogUpToReadyThenHidesIt)
{
    // Has to be set before the QApplication is built, which picks its platform then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    int argc = 1;
    char name[] = "launcher";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    dvtest::LauncherRoot root;
    root.WritePackage("3001");
    Service::SetInstallRoot(root.root());

    Launcher launcher;
    const ProcessingProgressDialog& dialog = launcher.dialog();
    EXPECT_EQ(dialog.windowTitle(), "Driftvale Backup");
    EXPECT_EQ(dialog.width(), 400);
    EXPECT_TRUE(dialog.findChildren<QPushButton*>().isEmpty());
    EXPECT_EQ(dialog.labelText(), "Driftvale is initializing...");
    const QPixmap shot = const_cast<ProcessingProgressDialog&>(dialog).grab();
    EXPECT_EQ(shot.width(), 400);
    // The 50th of 200 entries shows as 25.
    launcher.UpdateProgress(200, 50);
    EXPECT_EQ(dialog.value(), 25);

    ShowCounter counter;
    // Installed only now, so nothing that the grab or the direct progress call caused is counted.
    const_cast<ProcessingProgressDialog&>(dialog).installEventFilter(&counter);
    launcher.Run();
    launcher.Start();
    EXPECT_EQ(app.exec(), 0);
    EXPECT_EQ(counter.shown, 1);
    EXPECT_EQ(counter.hidden, 1);
    EXPECT_EQ(dialog.value(), 100);
    EXPECT_EQ(dialog.labelText(), "Driftvale is ready.");
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(root.StartStopLog(), "start\n");
    // The root is shared by the whole process and would go on naming the temporary folder after
    // its removal.
    Service::SetInstallRoot("");
}

} // namespace
