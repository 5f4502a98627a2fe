#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/mutex.h"

struct sockaddr_in;

// A stand-in for everything driftvale-connect talks to on the way to a
// server behind NAT, all on 127.0.0.x: the lookup service's "/Serv.php",
// the echo servers, the server's UDP punch port and its relay end, which
// carries each relayed session to a TCP target. There is no NAT here, so
// the relay end itself decides which way of the race can win. Every event
// is recorded as one line ("lookup ...", "echo ...", "punch ...",
// "frame ...", "relay ...") for the tests to read.
class RelayStub {
public:
    enum class Race { Rendezvous, Listen, Both, None };
    // What the echo servers answer.
    enum class EchoFault { None, Short, OtherCode, BadChecksum, OtherPort, ZeroAddress, Silent };
    // How the relay end misbehaves once the channel is up. Split sends
    // the first session a frame of kSplitFrameBytes (PatternByte) in two
    // pieces 200 ms apart; SplitThenBroken sends a frame that fails its
    // check with the second piece. SessionCommand answers the first open
    // with a frame of session_command for that session.
    enum class RelayFault {
        None,
        BadInput,
        Trickle,
        NoReading,
        CloseAtThirdOpen,
        Split,
        SplitThenBroken,
        SessionCommand
    };

    struct Options {
        // Served at "/Serv.php"; empty: a list of the echo servers. A body
        // of "!hang" sends the headers and never the body.
        std::string lookup_body;
        int echo_servers = 2;
        bool echo_plain = false;
        EchoFault echo_fault = EchoFault::None;
        Race race = Race::Rendezvous;
        // With Race::Both, the way that starts first; the other follows 1 s later.
        Race lead = Race::Rendezvous;
        // With Race::Both, the way that follows still tries to connect when
        // the lead has won, as a server end that answers both ways does;
        // when it connects the stub closes it ("relay late").
        bool late_way_connects = false;
        // The command of RelayFault::SessionCommand's frame.
        uint8_t session_command = 0;
        RelayFault relay_fault = RelayFault::None;
        // Where relayed sessions go; 0: an echo server of the stub's own.
        int target_port = 0;
        // When not 0, the stub's own target does not echo: it sends this many
        // bytes of PatternByte and closes.
        size_t target_sends = 0;
        // Every payload the server end receives is appended here when set.
        std::string dump_path;
        // Every recorded line is appended here too when set.
        std::string log_path;
    };

    static constexpr int kSplitFrameBytes = 1000;

    // Byte i of what the target sends.
    static char PatternByte(size_t i) { return static_cast<char>(i * 7 % 251); }

    explicit RelayStub(Options options);
    ~RelayStub();
    RelayStub(const RelayStub&) = delete;
    RelayStub& operator=(const RelayStub&) = delete;

    // Binds everything; false when something cannot be bound. Both run
    // while no thread of the stub does (Stop joins them before it clears
    // what they shared), so they are not checked against the lock.
    bool Start() NO_THREAD_SAFETY_ANALYSIS;
    void Stop() NO_THREAD_SAFETY_ANALYSIS;

    int LookupPort() const { return lookup_port; }
    std::string LookupHost() const { return "127.0.0.1:" + std::to_string(lookup_port); }
    int PunchPort() const { return punch_port; }
    int EchoPort() const { return echo_port; }
    int RelayPort() const { return relay_port; }
    int TargetPort() const { return target_port; }

    // The recorded lines that start with prefix, in order.
    std::vector<std::string> Events(const std::string& prefix) const;
    // Waits up to ms for count lines that start with prefix.
    bool WaitFor(const std::string& prefix, int ms, size_t count = 1) const;
    void Record(const std::string& line);

private:
    void RecordLocked(const std::string& line) REQUIRES(lock);
    struct Attempt {
        int round1 = 0;
        int round2 = 0;
    };
    class RelaySession;

    void ServeLookup();
    void ServeEcho(int fd, const std::string& ip);
    void ServePunch();
    void ServeTarget();
    void NoteRound(int source_port);
    void RaceFrom(Race way, int local_port, int peer_port, int delay_ms);
    bool Connect(int u, const sockaddr_in& peer);
    void Relay(int udt);

    const Options options;
    std::atomic<bool> stopping{false};
    int lookup_fd = -1;
    int lookup_port = 0;
    std::vector<int> echo_fds;
    int echo_port = 0;
    int punch_fd = -1;
    int punch_port = 0;
    int relay_port = 0;
    int target_fd = -1;
    int target_port = 0;
    std::vector<std::thread> threads; // the servers, started by Start, joined by Stop

    mutable Mutex lock;
    mutable CondVar recorded;
    std::vector<std::string> events GUARDED_BY(lock);
    std::vector<Attempt> attempts GUARDED_BY(lock);
    std::vector<std::thread> racers GUARDED_BY(lock); // the ways of each race, joined by Stop
    std::ofstream log GUARDED_BY(lock);
    std::vector<std::unique_ptr<RelaySession>> sessions GUARDED_BY(lock);
    bool raced = false; // a way of the current attempt has connected
};
