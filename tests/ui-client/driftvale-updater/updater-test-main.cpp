#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "ui-client/ui-client2/texts/str-table.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no application (whose platform plugin keeps
    // its screens to the end of the process).
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // The controller's tray needs a GUI application; no display is used.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
