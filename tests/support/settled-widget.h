#pragma once

#include <QApplication>
#include <QThreadPool>
#include <QWidget>

namespace dvtest {

// Shows the window at the size of its contents and lets what its first
// paint started on the thread pool (thumbnails) land.
inline void ShowSettled(QWidget& window)
{
    window.show();
    window.adjustSize();
    QApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();
}

} // namespace dvtest
