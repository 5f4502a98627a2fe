#pragma once

#include <QDBusConnection>
#include <QString>

// Balloons go out as desktop notifications (org.freedesktop.Notifications
// .Notify on the session bus) with the title, the text, the time-out and the
// icon of their kind. Nothing waits for the service: with no bus or no
// service the balloon is dropped with a WARNING and -1 comes back.
enum class BalloonIcon { Information = 1, Warning = 2 };

// bus is the session bus unless a test gives another.
int SendDesktopNotification(const QString& title, const QString& text, BalloonIcon icon, int msecs,
                            QDBusConnection bus = QDBusConnection::sessionBus());
