/*
 * Sends a balloon as one Notify call over D-Bus, after asking the bus whether the notification
 * service is there. That question waits for the bus daemon's answer, while the Notify call itself
 * is only queued, so 0 means sent and not that the balloon was seen.
 */
#include "ui-client/ui-client2/tray/desktop-notifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "lib/log/logger.h"

namespace {

constexpr const char* kUiMgrLog = "ui_mgr_debug";
const char* const kService = "org.freedesktop.Notifications";

} // namespace

int SendDesktopNotification(const QString& title, const QString& text, BalloonIcon icon, int msecs,
                            QDBusConnection bus)
{
    // The order matters: interface() gives null on an unconnected bus, and the last test calls
    // through it. A query that fails yields false and counts as no service.
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(QLatin1String(kService)).value()) {
        LOG_WARNING(kUiMgrLog, "No desktop notification service: the balloon \"%s\" is not shown.",
                    title.toUtf8().constData());
        return -1;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QLatin1String(kService), QStringLiteral("Notify"));
    // Never start a service for a balloon: it shows now or not at all.
    call.setAutoStartService(false);
    const QString icon_name = icon == BalloonIcon::Warning ? QStringLiteral("dialog-warning")
                                                           : QStringLiteral("dialog-information");
    // Notify fixes the order and the types, so 0u must stay unsigned; as the id to replace, it
    // asks for a new balloon. The empty list and map mean no buttons and no hints.
    call << QStringLiteral("driftvale-ui") << 0u << icon_name << title << text << QStringList()
         << QVariantMap() << msecs;
    // Sent without waiting for the reply, so that a slow service never holds the caller.
    if (!bus.send(call)) {
        LOG_WARNING(kUiMgrLog, "The balloon \"%s\" could not be sent.", title.toUtf8().constData());
        return -1;
    }
    return 0;
}
