#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "libquilcat/lib/io/unique-fd.h"
#include "testserver/account-book.h"
#include "testserver/change-journal.h"
#include "testserver/change-log.h"
#include "testserver/content-store.h"
#include "testserver/fault-plan.h"
#include "testserver/handler-table.h"
#include "testserver/request-log.h"
#include "testserver/server-certificate.h"
#include "testserver/server-settings.h"
#include "testserver/state-file.h"

// A local stand-in for the storage server, for tests and the demo. It
// listens on 127.0.0.1, serves only peers of its own user (and of the one
// its settings name), speaks the
// server protocol over plain and TLS connections (one thread per
// connection), answers the requests of its handler table, records each
// request, and plays the faults it is given.
//
// Typical use in a test:
//   TestServer server(settings);
//   server.handlers().AddAction(SCMD_EVT_PULL, "pull_event", MyAnswer);
//   server.faults().Add(rule);
//   ASSERT_EQ(server.Start(error), 0);
//   ... connect to 127.0.0.1:server.port() ...
class TestServer {
public:
    // The standard handlers (standard-handlers.h) are in the table already.
    explicit TestServer(const ServerSettings& settings);
    // Stops the server.
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Change the table before Start only.
    HandlerTable& handlers() { return m_handlers; }
    // Safe to change while the server runs.
    FaultPlan& faults() { return m_faults; }
    // The views' changes, user attributes and profiles that "pull_event",
    // "get_profile" and "long_poll" answer from; safe to change while the
    // server runs (ChangeLog::Append and the rest).
    ChangeLog& changes() { return m_changes; }
    // The content of the files the server holds (every version); safe to
    // use while the server runs.
    ContentStore& store() { return m_store; }
    // The accounts, shares and issued session tokens; safe to use while the
    // server runs.
    AccountBook& accounts() { return m_accounts; }

    // Loads or makes the TLS certificate (and makes it the process's server
    // certificate), opens the request log, reads the fault script, opens
    // the content store and, in a store of the caller's, the server's state
    // (its file "state": the changes, tokens and journal position of the
    // server that ran on it before come back), applies the change journal
    // from where that server left it and follows it, binds and starts
    // accepting: 0, or -1 with the reason in error. SIGPIPE is
    // ignored from then on, so a peer that goes away cannot end the process.
    int Start(std::string& error);
    // The port bound, once started.
    int port() const { return m_port; }
    // Ends every connection and waits for their threads.
    void Stop();

private:
    struct Connection {
        std::thread thread;
        // A second descriptor of the socket, through which Stop shuts it down
        // whatever the serving thread does with its own.
        DriftvaleApplication::UniqueFd wake;
        std::atomic<bool> done{false};
    };

    int UseCertificate(std::string& error);
    int Listen(std::string& error);
    void AcceptLoop();
    // Whether the peer is of the server's user or of the one named to be
    // served; a refusal of any other is logged.
    bool Admitted(int fd) const;
    void Serve(DriftvaleApplication::UniqueFd fd, uint64_t number);
    // Joins the threads of finished connections, or of all of them.
    void Reap(bool all);

    const ServerSettings m_settings;
    // Before the parts kept in it.
    StateFile m_state;
    ChangeLog m_changes;
    ContentStore m_store;
    AccountBook m_accounts;
    ChangeJournal m_journal{m_changes, m_store, m_accounts};
    HandlerTable m_handlers;
    FaultPlan m_faults;
    RequestLog m_log;
    ServerCertificate m_generated;
    DriftvaleApplication::UniqueFd m_listener;
    DriftvaleApplication::UniqueFd m_stop_event;
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;
    std::list<std::unique_ptr<Connection>> m_connections;
    // Connections accepted so far; each is numbered by it in the request log.
    uint64_t m_accepted = 0;
};
