// The kit's second half offscreen at 96 DPI, over a temporary install root
// holding a stand-in for every image of the table. Built with
// DV_KIT_PRIVATE_NETWORK it runs in a network of the test's own, which must
// be entered before the program has a second thread; the programs that start
// X servers run without, as a server started in another network takes a
// display number that the machine's other servers then share with it.
// Built with DV_KIT_PRIVATE_MOUNTS it gets mounts of its own (read-only or
// small file systems), entered as early for the same reason.
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <gtest/gtest.h>

#include "tests/support/private-mounts.h"
#include "tests/support/private-network.h"
#include "tests/support/table-images.h"
#include "tests/support/temp-dir.h"
#include "tests/ui-client/ui-client2/component/widgets-fixture.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

bool g_private_network = false;
bool g_private_mounts = false;

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
#ifdef DV_KIT_PRIVATE_NETWORK
    g_private_network = dvtest::EnterPrivateNetwork();
#endif
#ifdef DV_KIT_PRIVATE_MOUNTS
    g_private_mounts = dvtest::EnterPrivateMounts();
#endif
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_FONT_DPI", "96", 1);
    unsetenv("DISPLAY");
    const dvtest::TempDir root;
    QDir().mkpath(QString::fromStdString(root / "data"));
    const QString images = QString::fromStdString(root / "Driftvale.app/images");
    QDir().mkpath(images);
    DPIinfo::setInstallRoot(QString::fromStdString(root.path()));
    QApplication app(argc, argv);
    dvtest::WriteStandInImages(images);
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
