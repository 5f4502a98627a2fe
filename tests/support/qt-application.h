#pragma once

#include <QCoreApplication>

namespace dvtest {

// The test program's Qt application, made on first use and kept to the
// end: the objects under test need one for their timers, signals and the
// event loops of their threads.
inline void EnsureQtApplication()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

} // namespace dvtest
