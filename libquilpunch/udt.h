#pragma once

// The relay library's one door to UDT 4. <udt/udt.h> puts INIT, CONNECTED,
// CLOSED... into the global namespace and undefines ERROR, so only udt.cpp
// includes it; everything else calls these thin wrappers. Sockets are plain
// ints (UDT's own socket type is one).

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <set>

namespace LibPunch::Udt {

// Event bits of a UDT epoll set, for UDT and system sockets alike.
enum Event { EVENT_IN = 1, EVENT_OUT = 4, EVENT_ERR = 8 };

// Non-blocking calls that would have to wait fail with these.
constexpr int ERR_SEND_FULL = 6001; // no room in the send buffer
constexpr int ERR_NO_DATA = 6002;   // nothing received yet

enum Option { SNDSYN, RCVSYN, RENDEZVOUS, MSS, UDP_SNDBUF, UDP_RCVBUF, SNDBUF, RCVBUF, LINGER };

// Once per process, in main, around every other call.
int Startup();
void Cleanup();

// An IPv4 stream socket, or -1.
int NewSocket();
// SNDSYN, RCVSYN and RENDEZVOUS take a bool, LINGER the seconds a close
// waits for unsent data (0: none), the others an int. 0 or -1.
int SetOption(int u, Option option, int value);
int Bind(int u, const sockaddr_in& address);
int Listen(int u, int backlog);
// The accepted socket, or -1 (also when none is waiting on a non-blocking listener).
int Accept(int u);
int Connect(int u, const sockaddr_in& address);
// Closes u, or for a socket whose connect is under way, which UDT must not
// see closed while it completes the connection, promises to close it once
// the connect has decided (at the latest UDT's 30 s). 0 or -1. A socket in an
// epoll set is removed from it first. What u still has to send gets at most
// 2 s after the close (its linger, when shorter).
int Close(int u);
// Close, without giving the socket any time for what it still has to send:
// for a socket that carries nothing of ours, such as the loser of the punch
// race, so that nothing of it outlives the punch.
int Abandon(int u);
// Carries out the promised closes whose connect has decided; Close,
// NewSocket and EpollWait do it too. The number still waiting.
void CloseDecided();
size_t DeferredCloses();
bool IsConnected(int u);
// Broken, closing, closed or unknown: a connect that will not complete.
bool IsBroken(int u);
// The bytes handed over or received, or -1 with LastError set.
int Send(int u, const void* data, int length);
int Recv(int u, void* data, int size);
int LastError();
int LocalAddress(int u, sockaddr_in& address);
int PeerAddress(int u, sockaddr_in& address);

// A UDT epoll set; -1 on failure.
int EpollCreate();
int EpollRelease(int eid);
int EpollAdd(int eid, int u, int events);
int EpollRemove(int eid, int u);
int EpollAddSystem(int eid, int fd, int events);
int EpollRemoveSystem(int eid, int fd);
// The number of ready sockets, 0 on time-out, -1 on failure. Null sets are not asked about.
int EpollWait(int eid, std::set<int>* readable, std::set<int>* writable, int64_t timeout_ms,
              std::set<int>* system_readable = nullptr, std::set<int>* system_writable = nullptr);

} // namespace LibPunch::Udt
