// Stands in for the file manager on a private session bus: owns
// "org.gnome.Nautilus" and records every CopyURIs call on
// /org/gnome/Nautilus, interface org.gnome.Nautilus.FileOperations, as one
// line "DESTINATION<TAB>SOURCE<TAB>SOURCE..." of the record file.
// With a third argument NOTIFY-FILE it also plays the desktop's notification
// service, "org.freedesktop.Notifications", and records each Notify call as
// "APP<TAB>ICON<TAB>SUMMARY<TAB>BODY<TAB>TIMEOUT" there.
// Usage: dv-nautilus-recorder RECORD-FILE ADDRESS-FILE [NOTIFY-FILE]; the bus address is
// written to ADDRESS-FILE (by rename, so that it appears whole) once the
// name is owned. Runs until it is ended.
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QStringList>

#include "tests/support/publish-bus-address.h"

class FileOperations : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Nautilus.FileOperations")

public:
    explicit FileOperations(QString record) : m_record(std::move(record)) {}

public slots:
    void CopyURIs(const QStringList& sources, const QString& destination)
    {
        QFile file(m_record);
        if (!file.open(QIODevice::Append))
            return;
        file.write((QStringList{destination} + sources).join('\t').toUtf8() + "\n");
    }

private:
    QString m_record;
};

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit Notifications(QString record) : m_record(std::move(record)) {}

public slots:
    uint Notify(const QString& app_name, uint, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int expire_timeout)
    {
        QFile file(m_record);
        if (file.open(QIODevice::Append))
            file.write(QStringList{app_name, app_icon, summary, body, QString::number(expire_timeout)}
                           .join('\t')
                           .toUtf8() +
                       "\n");
        return ++m_id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    QString m_record;
    uint m_id = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return 2;
    QDBusConnection bus = QDBusConnection::sessionBus();
    FileOperations operations(QString::fromLocal8Bit(argv[1]));
    if (!bus.registerObject("/org/gnome/Nautilus", &operations, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.gnome.Nautilus"))
        return 3;
    Notifications notifications(argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    if (argc == 4 && (!bus.registerObject("/org/freedesktop/Notifications", &notifications,
                                          QDBusConnection::ExportAllSlots) ||
                      !bus.registerService("org.freedesktop.Notifications")))
        return 3;
    if (const int failed = PublishBusAddress(QString::fromLocal8Bit(argv[2])))
        return failed;
    return app.exec();
}

#include "nautilus-recorder.moc"
