#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "protocol/pobject.h"

// One-way local messages (one PObject per connection, no reply read) sent by
// a thread of their own, so that a caller holding engine locks never waits
// on the program that listens: Post only queues. The thread serves each
// destination in posting order and several destinations side by side, so a
// listener that hangs holds up only its own messages.
//
// A message goes only to a listener of our own user: a Unix socket must not
// be a symbolic link, must belong to us and be served by a process of ours
// (its credentials); a TCP port must be held by a socket of ours (the
// kernel's socket table). A TCP listener checks us the same way, which it can
// do only while our socket is open, so a TCP connection is kept open after
// the message until the listener closes it or a time-out passes, without
// holding up the next message.
//
// The queue is bounded: when it is full the oldest message is dropped, with
// one WARNING per burst of drops. A message that is refused or cannot be
// delivered is dropped with a WARNING, at most one per destination and
// minute (component "ipc"); message contents never reach the log. A Unix
// socket found without a listener is not tried again for kAbsentRetry: the
// messages posted to it meanwhile are dropped at once, counted into the next
// WARNING, so a file manager that is not running costs a poster nothing per
// message.
class MessageSender {
public:
    struct Destination {       // exactly one is set
        std::string unix_path; // a Unix socket
        int tcp_port = 0;      // 127.0.0.1:port

        bool operator<(const Destination& other) const;
        bool operator==(const Destination& other) const;
    };

    // How long a Unix socket without a listener is left alone.
    static constexpr std::chrono::milliseconds kAbsentRetry{5000};

    // The process's own sender, made on first use and stopped at exit: the
    // daemon's emblem messages and its notices share its one thread.
    static MessageSender& Shared();

    // A thousand messages wait at most by default: news of more files than
    // that at once is more than a listener shows, and a burst that fills
    // the queue then holds about a quarter of a megabyte.
    explicit MessageSender(size_t capacity = 1024);
    // Stops the thread; what is still queued is dropped.
    ~MessageSender();
    MessageSender(const MessageSender&) = delete;
    MessageSender& operator=(const MessageSender&) = delete;

    // Queues one PObject for one new connection to dest; never blocks on the
    // receiver. A non-empty coalesce_key replaces a queued message with the
    // same dest and key: the older one is dropped and this one joins the end
    // of the queue, so only the latest news of a key travels. The message is
    // queued in its wire form, a tenth of the memory of the object, as a
    // burst fills the queue to its capacity.
    void Post(const Destination& dest, const PObject& message, std::string coalesce_key = {});
    // True while dest is left alone for want of a listener: the message the
    // caller was about to post is counted as dropped and need not be built.
    bool SkipAbsent(const Destination& dest);
    // Waits until all posted so far was delivered or dropped; false on
    // time-out. For tests and shutdown.
    bool Flush(std::chrono::milliseconds limit);

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};
