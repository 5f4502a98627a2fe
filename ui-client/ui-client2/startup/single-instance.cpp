#include "ui-client/ui-client2/startup/single-instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include "lib/log/logger.h"

namespace {

const char kComponent[] = "ui_mgr_debug";
// A message is one UTF-8 line; longer input is not one of ours.
constexpr qint64 kMaxMessage = 4096;
constexpr int kReadTimeoutMs = 2000;
// sun_path holds 108 bytes with its terminating zero.
constexpr int kMaxSocketPath = 108;

bool IsOwnUser(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t len = sizeof(peer);
    return getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
           peer.uid == getuid();
}

} // namespace

// The root's own private folder, where no other user can take the names
// first.
SingleInstance::SingleInstance(const QString& install_root, QObject* parent)
    : SingleInstance("driftvale-ui", QDir::cleanPath(install_root),
                     QDir::cleanPath(install_root) + "/data/tmp", parent)
{
}

SingleInstance::SingleInstance(const QString& prefix, const QString& key, const QString& private_folder,
                               QObject* parent)
    : QObject(parent)
{
    const QString name =
        QString("%1-%2-%3")
            .arg(prefix)
            .arg(getuid())
            .arg(QString::fromLatin1(
                QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16)));
    QString folder = private_folder;
    if (!QFileInfo(folder).isDir() || (folder + "/" + name).toUtf8().size() >= kMaxSocketPath)
        folder = QDir::tempPath();
    m_name = folder + "/" + name;
    m_lock = std::make_unique<QLockFile>(m_name + ".lock");
    // A holder that died leaves its lock; QLockFile takes it over when the
    // pid it names no longer runs this program.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::lockPath() const
{
    return m_name + ".lock";
}

bool SingleInstance::isRunning()
{
    if (m_primary)
        return false;
    if (!m_lock->tryLock(0))
        return true;
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket file left there is a dead instance's.
    QLocalServer::removeServer(m_name);
    if (!m_server->listen(m_name)) {
        LOG_ERROR(kComponent, "single instance listen '%s' failed: %s", m_name.toUtf8().constData(),
                  m_server->errorString().toUtf8().constData());
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::readConnection);
    m_primary = true;
    return false;
}

bool SingleInstance::sendMessage(const QString& message, int timeout_ms)
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    socket.write(message.toUtf8() + '\n');
    const bool sent = socket.waitForBytesWritten(timeout_ms);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeout_ms);
    return sent;
}

void SingleInstance::readConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->deleteLater();
        if (!IsOwnUser(*socket)) {
            LOG_WARNING(kComponent, "single instance: a peer of another user, dropped");
            socket->abort();
            continue;
        }
        // The peer is a start of ours: a short wait for its one line.
        while (!socket->canReadLine() && socket->bytesAvailable() < kMaxMessage &&
               socket->waitForReadyRead(kReadTimeoutMs)) {
        }
        const QByteArray line = socket->readLine(kMaxMessage);
        socket->disconnectFromServer();
        if (!line.endsWith('\n'))
            continue;
        const QString message = QString::fromUtf8(line.chopped(1));
        LOG_INFO(kComponent, "message of a second start: '%s'", message.toUtf8().constData());
        emit messageReceived(message);
    }
}
