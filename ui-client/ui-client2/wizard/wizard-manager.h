#pragma once

#include <QObject>
#include <QThread>

#include <cstdint>
#include <list>

#include "include/system-db-data.h"
#include "ustring/ustring.h"

// Lists the sub-folders of server folders for the folder pairing page on a
// thread of its own, so that browsing the server never holds up the
// windows. Requests and answers are queued signals with copies of their
// values, served one at a time in the order they came; it keeps nothing
// between them. Logs go to "wizard_debug".
class WizardManager : public QObject {
    Q_OBJECT

public:
    // Moved into its own thread, not yet started.
    WizardManager();
    ~WizardManager() override;
    WizardManager(const WizardManager&) = delete;
    WizardManager& operator=(const WizardManager&) = delete;

    void startThread();
    // Ends the thread's loop once the request it serves is answered and
    // waits for it.
    void joinThread();

public slots:
    // Answers with sigReturnSvrFolderList: rc 0 and the names, or the
    // listing's negative client error code and no names.
    void getServerFolderList(ConnectionEntry conn_entry, uint64_t sess_id, uint64_t view_id, ustring path);

signals:
    void sigReturnSvrFolderList(uint64_t sess_id, ustring path, int rc, std::list<ustring> folders);

private:
    QThread m_handler_thread;
};
