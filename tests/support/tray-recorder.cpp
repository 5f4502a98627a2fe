// Stands in for the desktop's system tray on a private session bus: owns
// "org.kde.StatusNotifierWatcher" with a host registered, so that Qt shows
// its tray icons there, and "org.freedesktop.Notifications", which shows
// their balloons. It records, one line each in RECORD-FILE:
//   item<TAB>SERVICE                       an icon registered
//   balloon<TAB>SUMMARY<TAB>BODY<TAB>TIMEOUT a balloon shown
//   tooltip<TAB>TITLE<TAB>TEXT              the icon's tool tip, when asked
//   icon<TAB>WIDTHxHEIGHT                   its largest image ("none"), when asked
// and acts as a person would on request, through its own interface
// "org.driftvale.TrayRecorder" at /Recorder: Activate() clicks the last
// icon, ClickBalloon() the last balloon, Pick(LABEL) the icon's menu entry
// of that label, RecordToolTip() and RecordIcon() record the tool tip and
// the icon's image.
// With --no-host it owns the watcher but says no tray host is there.
// Usage: dv-tray-recorder RECORD-FILE ADDRESS-FILE [--no-host]; the bus
// address is written to ADDRESS-FILE (by rename) once the names are owned.
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "tests/support/publish-bus-address.h"

namespace {

void Record(const QString& path, const QStringList& fields)
{
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(fields.join('\t').toUtf8() + "\n");
}

QDBusMessage Call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call);
}

// The id of the entry labelled label in a menu layout (ia{sv}av), or -1.
int FindEntry(const QDBusArgument& layout, const QString& label)
{
    int id = -1;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    int found = properties.value("label").toString().remove('&') == label ? id : -1;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        const int inner = FindEntry(child.variant().value<QDBusArgument>(), label);
        if (found < 0)
            found = inner;
    }
    layout.endArray();
    layout.endStructure();
    return found;
}

// Reads an a(iiay) of icon pixmaps; gives the largest's "WIDTHxHEIGHT"
// ("none" without one).
QString ReadPixmaps(const QDBusArgument& pixmaps)
{
    int largest_width = 0, largest_height = 0;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> pixels;
        pixmaps.endStructure();
        // 32-bit ARGB, so a pixmap holds its pixels whole.
        if (width * height > largest_width * largest_height && pixels.size() == width * height * 4) {
            largest_width = width;
            largest_height = height;
        }
    }
    pixmaps.endArray();
    return largest_width > 0 ? QString("%1x%2").arg(largest_width).arg(largest_height) : QString("none");
}

} // namespace

class Watcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    Watcher(QString record, bool host) : m_record(std::move(record)), m_host(host) {}

    bool hostRegistered() const { return m_host; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }
    // The last icon's service and object path.
    QString service() const { return m_service; }
    QString path() const { return m_path; }

public slots:
    void RegisterStatusNotifierItem(const QString& item)
    {
        // Either a service name (the object at /StatusNotifierItem) or a path
        // on the caller's connection.
        m_service = item.startsWith('/') ? message().service() : item;
        m_path = item.startsWith('/') ? item : QStringLiteral("/StatusNotifierItem");
        m_items << m_service;
        Record(m_record, {"item", m_service});
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QString m_record;
    bool m_host;
    QStringList m_items;
    QString m_service;
    QString m_path;
};

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Notifications(QString record) : m_record(std::move(record)) {}
    uint last() const { return m_id; }

public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int expire_timeout)
    {
        Record(m_record, {"balloon", summary, body, QString::number(expire_timeout)});
        return ++m_id;
    }
    QStringList GetCapabilities() { return {"actions", "body"}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& protocol_version)
    {
        vendor = version = protocol_version = "1.2";
        return "dv-tray-recorder";
    }
    void CloseNotification(uint) {}

signals:
    void ActionInvoked(uint id, const QString& action_key);
    void NotificationClosed(uint id, uint reason);

private:
    QString m_record;
    uint m_id = 0;
};

class Recorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.driftvale.TrayRecorder")

public:
    Recorder(QString record, const Watcher& watcher, Notifications& notifications)
        : m_record(std::move(record)), m_watcher(watcher), m_notifications(notifications)
    {
    }

public slots:
    bool Activate()
    {
        return Call(m_watcher.service(), m_watcher.path(), "org.kde.StatusNotifierItem", "Activate", {0, 0})
                   .type() == QDBusMessage::ReplyMessage;
    }
    void ClickBalloon() { emit m_notifications.ActionInvoked(m_notifications.last(), "default"); }
    bool Pick(const QString& label)
    {
        const QDBusMessage menu =
            Call(m_watcher.service(), m_watcher.path(), "org.freedesktop.DBus.Properties", "Get",
                 {"org.kde.StatusNotifierItem", "Menu"});
        if (menu.type() != QDBusMessage::ReplyMessage || menu.arguments().isEmpty())
            return false;
        const QString menu_path =
            menu.arguments()[0].value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        const QDBusMessage layout = Call(m_watcher.service(), menu_path, "com.canonical.dbusmenu",
                                         "GetLayout", {0, -1, QStringList()});
        if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2)
            return false;
        const int id = FindEntry(layout.arguments()[1].value<QDBusArgument>(), label);
        if (id < 0)
            return false;
        Call(m_watcher.service(), menu_path, "com.canonical.dbusmenu", "Event",
             {id, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
        return true;
    }
    void RecordToolTip()
    {
        const QDBusMessage reply =
            Call(m_watcher.service(), m_watcher.path(), "org.freedesktop.DBus.Properties", "Get",
                 {"org.kde.StatusNotifierItem", "ToolTip"});
        QString icon, title, text;
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // (sa(iiay)ss): the icon's name, its pixmaps, a title and a text.
            const QDBusArgument tip =
                reply.arguments()[0].value<QDBusVariant>().variant().value<QDBusArgument>();
            tip.beginStructure();
            tip >> icon;
            ReadPixmaps(tip);
            tip >> title >> text;
            tip.endStructure();
        }
        Record(m_record, {"tooltip", title, text});
    }
    void RecordIcon()
    {
        const QDBusMessage reply =
            Call(m_watcher.service(), m_watcher.path(), "org.freedesktop.DBus.Properties", "Get",
                 {"org.kde.StatusNotifierItem", "IconPixmap"});
        QString largest = "none";
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            largest =
                ReadPixmaps(reply.arguments()[0].value<QDBusVariant>().variant().value<QDBusArgument>());
        Record(m_record, {"icon", largest});
    }

private:
    QString m_record;
    const Watcher& m_watcher;
    Notifications& m_notifications;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "--no-host") == 0))
        return 2;
    const QString record = QString::fromLocal8Bit(argv[1]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Watcher watcher(record, argc == 3);
    Notifications notifications(record);
    Recorder recorder(record, watcher, notifications);
    const auto all = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                     QDBusConnection::ExportAllProperties;
    if (!bus.registerObject("/StatusNotifierWatcher", &watcher, all) ||
        !bus.registerObject("/org/freedesktop/Notifications", &notifications, all) ||
        !bus.registerObject("/Recorder", &recorder, all) ||
        !bus.registerService("org.kde.StatusNotifierWatcher") ||
        !bus.registerService("org.freedesktop.Notifications") ||
        !bus.registerService("org.driftvale.TrayRecorder"))
        return 3;
    if (const int failed = PublishBusAddress(QString::fromLocal8Bit(argv[2])))
        return failed;
    return app.exec();
}

#include "tray-recorder.moc"
