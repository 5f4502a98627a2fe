// Stands in for the file manager on a private session bus: owns
// "org.gnome.Nautilus" and records every CopyURIs call on
// /org/gnome/Nautilus, interface org.gnome.Nautilus.FileOperations, as one
// line "DESTINATION<TAB>SOURCE<TAB>SOURCE..." of the record file.
// Usage: dv-nautilus-recorder RECORD-FILE ADDRESS-FILE; the bus address is
// written to ADDRESS-FILE (by rename, so that it appears whole) once the
// name is owned. Runs until it is ended.
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QStringList>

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

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QDBusConnection bus = QDBusConnection::sessionBus();
    FileOperations operations(QString::fromLocal8Bit(argv[1]));
    if (!bus.registerObject("/org/gnome/Nautilus", &operations, QDBusConnection::ExportAllSlots) ||
        !bus.registerService("org.gnome.Nautilus"))
        return 3;
    const QString address = QString::fromLocal8Bit(argv[2]);
    QFile temporary(address + ".tmp");
    if (!temporary.open(QIODevice::WriteOnly) || temporary.write(qgetenv("DBUS_SESSION_BUS_ADDRESS")) < 0)
        return 4;
    temporary.close();
    if (std::rename((address + ".tmp").toLocal8Bit().constData(), address.toLocal8Bit().constData()) != 0)
        return 5;
    return app.exec();
}

#include "nautilus-recorder.moc"
