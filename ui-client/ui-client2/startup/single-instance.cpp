/*
 * Decides through a lock file whether this process is the first instance, and passes one-line
 * messages from later starts to that one over a local socket. The constructor checks the folder
 * and works out both paths; if the folder fails, the socket name and the lock stay unset, and
 * isRunning and sendMessage return false. On taking the lock, isRunning starts the server, whose
 * connections go through readConnection and readRequest to messageReceived. Receiving needs the
 * event loop, while sendMessage blocks with timeouts.
 */
#include "ui-client/ui-client2/startup/single-instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/startup/startup-internal.h"

namespace {

// A message is one UTF-8 line; longer input is not one of ours.
constexpr qint64 kMaxMessage = 4096;
// The whole request, however it trickles in: the main thread never waits
// for it, and a peer that takes longer is dropped.
constexpr int kRequestDeadlineMs = 1000;
// sun_path holds 108 bytes with its terminating zero.
constexpr int kMaxSocketPath = 108;

// The kernel records these credentials when the connection is made, so the peer can't choose them.
// When they can't be read, the peer counts as foreign.
bool IsOwnUser(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t len = sizeof(peer);
    return getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
           peer.uid == getuid();
}

} // namespace

SingleInstance::SingleInstance(const QString& install_root, QObject* parent)
    : SingleInstance("driftvale-ui", QDir::cleanPath(install_root),
                     QDir::cleanPath(install_root) + "/data/tmp", parent)
{
}

SingleInstance::SingleInstance(const QString& prefix, const QString& key, const QString& folder,
                               QObject* parent)
    : QObject(parent), m_folder(QDir::cleanPath(folder))
{
    // With the prefix "driftvale-ui" and uid 1000 the name is "driftvale-ui-1000-" and 16 hex
    // digits, 34 bytes whatever the length of the key.
    const QString name =
        QString("%1-%2-%3")
            .arg(prefix)
            .arg(getuid())
            .arg(QString::fromLatin1(
                QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16)));
    m_lock_path = m_folder + "/" + name + ".lock";
    if (!openFolder())
        return;
    // With a name of 34 bytes, a folder path of 72 bytes gives 72 + 1 + 34 = 107, which still fits
    // with its terminating zero; one byte more takes the /proc path.
    const QString direct = m_folder + "/" + name;
    // The process's own link to the folder it checked is short whatever
    // the folder's path: the socket stays in it.
    m_name = QFile::encodeName(direct).size() < kMaxSocketPath
                 ? direct
                 : QString("/proc/self/fd/%1/%2").arg(m_folder_fd.get()).arg(name);
    // A stale time of 0 also turns off QLockFile's test by age, so an instance that runs for days
    // keeps its lock.
    m_lock = std::make_unique<QLockFile>(m_lock_path);
    // A holder that died leaves its lock; QLockFile takes it over when the
    // pid it names no longer runs this program.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // The server closes while m_folder_fd is still open, as m_name may lead through it. The order
    // of the members keeps this too: server, lock and descriptor are destroyed in that turn.
    if (m_server)
        m_server->close();
}

bool SingleInstance::openFolder()
{
    const QByteArray path = QFile::encodeName(m_folder);
    QDir().mkpath(QFileInfo(m_folder).path());
    if (mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        LOG_ERROR(kComponent, "single instance: cannot create folder '%s': %s", path.constData(),
                  strerror(errno));
        return false;
    }
    // O_NOFOLLOW refuses a link in the folder's place, and owner and mode are then read from the
    // descriptor, so the folder checked is the one held.
    DriftvaleApplication::UniqueFd fd(
        ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) {
        LOG_ERROR(kComponent, "single instance: cannot open folder '%s': %s", path.constData(),
                  strerror(errno));
        return false;
    }
    if (st.st_uid != geteuid()) {
        LOG_ERROR(kComponent, "single instance: folder '%s' is not the user's own", path.constData());
        return false;
    }
    if ((st.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) {
        LOG_ERROR(kComponent, "single instance: cannot make folder '%s' private: %s", path.constData(),
                  strerror(errno));
        return false;
    }
    m_folder_fd = std::move(fd);
    return true;
}

bool SingleInstance::dropForeignLock()
{
    const QByteArray name = QFile::encodeName(QFileInfo(m_lock_path).fileName());
    struct stat st {};
    // A missing lock is fine, and so is this user's own regular file; a link is judged itself, not
    // its target. This must come before tryLock, which would otherwise go by the contents of a
    // foreign file.
    if (fstatat(m_folder_fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (S_ISREG(st.st_mode) && st.st_uid == geteuid()))
        return true;
    LOG_WARNING(kComponent, "single instance: lock '%s' is not the user's own, removed",
                QFile::encodeName(m_lock_path).constData());
    return unlinkat(m_folder_fd.get(), name.constData(), 0) == 0;
}

bool SingleInstance::isRunning()
{
    if (m_primary || !m_lock)
        return false;
    if (!dropForeignLock() || !m_lock->tryLock(0)) {
        // Only this error means that another instance holds the lock; a permission error, say,
        // doesn't stop the start.
        if (m_lock->error() == QLockFile::LockFailedError)
            return true;
        LOG_ERROR(kComponent, "single instance: cannot take lock '%s' (%d), going on without it",
                  QFile::encodeName(m_lock_path).constData(), static_cast<int>(m_lock->error()));
        return false;
    }
    m_server = std::make_unique<QLocalServer>();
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
    if (m_name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeout_ms))
        return false;
    // readRequest reads up to the first newline, so one inside message would cut it there.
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
        if (!IsOwnUser(*socket)) {
            LOG_WARNING(kComponent, "single instance: a peer of another user, dropped");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Each request is read as its bytes come, never waited for.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            LOG_WARNING(kComponent, "single instance: a request incomplete after %d ms, dropped",
                        kRequestDeadlineMs);
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QLocalSocket::readyRead, this,
                [this, socket, deadline] { readRequest(socket, deadline); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        deadline->start(kRequestDeadlineMs);
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // looked at here, with the deadline already running for readRequest to stop.
        readRequest(socket, deadline);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket, QTimer* deadline)
{
    const bool complete = socket->canReadLine();
    if (!complete && socket->bytesAvailable() < kMaxMessage)
        return;
    // deleteLater acts only back in the event loop, so the timer and readyRead are cut off first;
    // otherwise one request could be handled twice.
    deadline->stop();
    socket->disconnect(this);
    // With 4096 bytes waiting and no newline among them, line stays empty and fails the test
    // below.
    const QByteArray line = complete ? socket->readLine(kMaxMessage) : QByteArray();
    socket->disconnectFromServer();
    socket->deleteLater();
    if (!line.endsWith('\n')) {
        LOG_WARNING(kComponent, "single instance: a request longer than %lld bytes, dropped",
                    static_cast<long long>(kMaxMessage));
        return;
    }
    const QString message = QString::fromUtf8(line.chopped(1));
    LOG_INFO(kComponent, "message of a second start: '%s'", message.toUtf8().constData());
    emit messageReceived(message);
}
