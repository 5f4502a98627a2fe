#pragma once

#include <cstdio>

#include <QFile>
#include <QString>

// What a recorder on a private bus (bus-recorder.h) does once its names are
// owned: writes the bus address to file, by rename so that it appears
// whole. 0, or the exit code to end with.
inline int PublishBusAddress(const QString& file)
{
    QFile temporary(file + ".tmp");
    if (!temporary.open(QIODevice::WriteOnly) || temporary.write(qgetenv("DBUS_SESSION_BUS_ADDRESS")) < 0)
        return 4;
    temporary.close();
    if (std::rename(QFile::encodeName(file + ".tmp").constData(), QFile::encodeName(file).constData()) != 0)
        return 5;
    return 0;
}
