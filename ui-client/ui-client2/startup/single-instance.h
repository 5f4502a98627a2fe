#pragma once

#include <memory>

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

// One running program (driftvale-ui unless told) per user and install
// root. The first start holds a lock file in the root's private data/tmp
// (the system's temporary folder when that is missing or too deep for a
// socket path) and listens on a local socket beside it that only its own
// user may connect to; a later start finds the lock held and hands its
// request to the first through that socket. A lock left by a process that
// died is taken over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The key: the user id and the install root.
    SingleInstance(const QString& install_root, QObject* parent = nullptr);
    // Another program's: names "<prefix>-<uid>-<hash of key>" in folder,
    // which should be private to the user (the system's temporary folder
    // when it is missing or too deep for a socket path).
    SingleInstance(const QString& prefix, const QString& key, const QString& folder,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // False when this process now is the one instance (its socket
    // listens); true when another holds it.
    bool isRunning();
    // Hands message to the running instance: true when it was delivered
    // within timeout_ms.
    bool sendMessage(const QString& message, int timeout_ms);

    // The local socket's path and the lock file's, for tests.
    QString serverName() const { return m_name; }
    QString lockPath() const;

signals:
    void messageReceived(const QString& message);

private:
    void readConnection();

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    bool m_primary = false;
};
