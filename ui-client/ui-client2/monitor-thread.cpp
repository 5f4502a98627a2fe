/*
 * Models a monitor as a running flag, an interval and a list of the calls made on it. wakeUp() and
 * stopThread() flip the flag at once, so wait() has nothing to wait for and returns true. The two
 * subclasses differ in their name and starting interval, 300 and 60 seconds.
 */
#include "ui-client/ui-client2/monitor-thread.h"

MonitorThread::MonitorThread(ConnectionObj* connection, int freq, const QString& name)
    : m_connection_obj(connection), m_name(name), m_freq(freq)
{
}

void MonitorThread::wakeUp()
{
    m_calls << QStringLiteral("wakeUp");
    m_running = true;
}

void MonitorThread::stopThread()
{
    m_calls << QStringLiteral("stopThread");
    m_running = false;
}

bool MonitorThread::wait()
{
    m_calls << QStringLiteral("wait");
    return true;
}

bool MonitorThread::isRunning() const
{
    return m_running;
}

void MonitorThread::setFreq(int freq)
{
    m_calls << QStringLiteral("setFreq %1").arg(freq);
    m_freq = freq;
}

int MonitorThread::freq() const
{
    return m_freq;
}

void MonitorThread::increaseFreq()
{
    m_calls << QStringLiteral("increaseFreq");
    // From 5 the steps are 30, 60, 120, 180, 240, 300; from 299 one step gives 359, which then
    // stays.
    if (m_freq <= 5)
        m_freq = 30;
    else if (m_freq <= 30)
        m_freq = 60;
    else if (m_freq < 300)
        m_freq += 60;
}

QStringList MonitorThread::calls() const
{
    return m_calls;
}

void MonitorThread::clearCalls()
{
    m_calls.clear();
}

AutoConnMonitorThread::AutoConnMonitorThread(ConnectionObj* connection)
    : MonitorThread(connection, 300, QStringLiteral("AutoConnMonitor"))
{
}

ShareMonitorThread::ShareMonitorThread(ConnectionObj* connection)
    : MonitorThread(connection, 60, QStringLiteral("ShareMonitor"))
{
}
