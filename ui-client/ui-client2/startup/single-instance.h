#pragma once

#include <memory>

#include <QLockFile>
#include <QObject>
#include <QString>

#include "libquilcat/lib/io/unique-fd.h"

class QLocalServer;
class QLocalSocket;
class QTimer;

// One running program (driftvale-ui unless told) per user and install
// root. The first start holds a lock file in a folder of the user's own
// (0700, made when missing) and listens beside it on a local socket that
// only its own user may connect to; a later start finds the lock held and
// hands its request to the first through that socket. Nothing of it ever
// goes to a shared folder: a socket path too long for a socket address is
// reached through the process's own descriptor of the folder. A lock left
// by a process that died is taken over, and one that is not the user's
// own is never believed.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // The key: the user id and the install root; the folder: the root's
    // private "data/tmp".
    SingleInstance(const QString& install_root, QObject* parent = nullptr);
    // Another program's: names "<prefix>-<uid>-<hash of key>" in folder.
    SingleInstance(const QString& prefix, const QString& key, const QString& folder,
                   QObject* parent = nullptr);
    ~SingleInstance() override;

    // True only when another running instance of this user holds the lock.
    // False when this process now is the one instance (its socket listens),
    // and also when the lock cannot be had at all (its folder is not the
    // user's own or cannot be made, say): that is logged as an error of its
    // own, and the program goes on as if alone.
    bool isRunning();
    // Hands message to the running instance: true when it was delivered
    // within timeout_ms.
    bool sendMessage(const QString& message, int timeout_ms);

    // The local socket's path and the lock file's, for tests.
    QString serverName() const { return m_name; }
    QString lockPath() const { return m_lock_path; }

signals:
    void messageReceived(const QString& message);

private:
    bool openFolder();
    bool dropForeignLock();
    void readConnection();
    void readRequest(QLocalSocket* socket, QTimer* deadline);

    const QString m_folder;
    QString m_name;
    QString m_lock_path;
    // The verified folder, held open: a long socket path goes through it.
    DriftvaleApplication::UniqueFd m_folder_fd;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    bool m_primary = false;
};
