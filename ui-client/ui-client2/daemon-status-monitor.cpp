/*
 * Destroying the monitor calls stop() and then waits for the thread.
 */
#include "ui-client/ui-client2/daemon-status-monitor.h"

DaemonStatusMonitor::~DaemonStatusMonitor()
{
    stop();
    wait();
}

void DaemonStatusMonitor::stop() {}

void DaemonStatusMonitor::run() {}
