#pragma once

// The search for servers on the local network: a query broadcast to UDP
// port 9999 on every usable interface (or once, as one datagram), the
// servers' answers read into NASINFO records and handed to the caller until
// a time limit or the caller stops it. Everything runs on the caller's
// thread.

#include <cstdint>

#include "libfindhost/lib/fhost-packet.h"

// Interfaces one table holds at most.
constexpr int FHOST_IFACE_MAX = 8;

// One end of the exchange.
struct FHOSTCONN {
    // An IPv4 address in dotted form: where the listening end binds, where
    // the sending end sends ("255.255.255.255": the limited broadcast).
    char szDestIP[16];
    int iPort;
    // The listening end: the search's time limit, none below 1. The sending
    // end: the period of its queries; -1 sends once, 0 and below never.
    int iTimeoutSec;
    int iTimeoutMSec;
    // 1 stops the search (or the broadcast); may be none.
    int (*pfuncIsCancel)();
    // May be none: nothing is logged.
    const FHOSTLOG* pfunLogOp;
    // The sending end: the folder the system's network configuration is
    // read under ("/etc/resolv.conf" and the rest); none is "/".
    const char* szConfigRoot;
    // The listening end: the clock the time limit and the period are kept
    // by, in whole seconds; none is the system's monotonic clock.
    long (*pfuncNowSec)();
    // The listening end of FHOSTUDPSearchOnce: the clock its time limit is
    // kept by, in milliseconds; none is the system's monotonic clock.
    long long (*pfuncNowMSec)();
};

// What to do with the answers; every member may be none.
struct FHOSTRECV {
    // Called with 1 before and 0 after a record is handed over.
    void (*pfuncLocker)(int);
    // 1 takes the record.
    int (*pfuncIsAccept)(const NASINFO*);
    // Receives each record taken.
    void (*pfuncAdd)(const NASINFO*);
    // The time limit, the seconds elapsed and 0, once a pass.
    void (*pfuncUpdateProgress)(int, int, int);
};

// One network interface; addresses in network byte order.
struct FHOSTNETIF {
    char szName[64];
    unsigned char rgbMac[6];
    uint32_t ulIP;
    uint32_t ulMask;
    uint32_t ulBroadCast;
    uint32_t ulGateway;
    uint32_t ulDNS;
    // 1 when the address is configured by hand rather than by DHCP.
    int blManual;
    // 1 when queries go out on it.
    int blActive;
};

// Runs one search: 0 when it ended by its time limit or by cancellation, -1
// when it could not be set up or a query could not be sent. Without a
// sending end or send list it only listens.
int FHOSTUDPServer(const FHOSTCONN* pfhostConnServ, const FHOSTRECV* pfhostRecv,
                   const FHOSTCONN* pfhostConnClient, FHOSTSEND* pfhostSend);

// One query, one datagram: the listening end is bound, the query is sent
// once with FHOSTUDPSendOnce, and answers are taken until the listening
// end's iTimeoutSec seconds and iTimeoutMSec milliseconds have passed by
// the millisecond clock, or it is cancelled. 0 or -1 as FHOSTUDPServer;
// the sending end's time-outs are not read.
int FHOSTUDPSearchOnce(const FHOSTCONN* pfhostConnServ, const FHOSTRECV* pfhostRecv,
                       const FHOSTCONN* pfhostConnClient, FHOSTSEND* pfhostSend);

// Sends the query once, as one datagram to the end's address, not bound to
// an interface (the system's routing picks the one it leaves by), with the
// MAC address of the first active interface listed as PKT_ID_SRC_NIC_MAC:
// 0 or -1.
int FHOSTUDPSendOnce(const FHOSTCONN* pfhostConn, FHOSTSEND* pfhostSend);

// Broadcasts the query once on every active interface, then once unbound:
// 0 or -1. Each active interface adds one PKT_ID_SRC_NIC_MAC to the list.
int FHOSTUDPClient(const FHOSTCONN* pfhostConn, FHOSTSEND* pfhostSend);

// Sends one packet, bound to the interface's address and port 1234 when
// blBindNIC is 1: its length, -1 on failure, 0 for missing arguments.
int FHOSTUDPSend(const FHOSTLOG* pLog, const unsigned char* szPKTOutput, int cbPKTOutput,
                 const FHOSTCONN* pfhostConn, const FHOSTNETIF* pNetIf, int blBindNIC);

// Fills the table with up to numNetIf (1 to 8) usable interfaces, reading
// their configuration under "/": their number, or -1.
int FHOSTIfaceInit(const FHOSTLOG* pLog, FHOSTNETIF* rgNetIf, int numNetIf);

// As FHOSTIfaceInit, with the configuration under szConfigRoot (none is
// "/"); *pulDNS (may be none) gets the DNS server the configuration names,
// all bits set when it names none.
int FHOSTIfaceInitAt(const FHOSTLOG* pLog, const char* szConfigRoot, FHOSTNETIF* rgNetIf, int numNetIf,
                     uint32_t* pulDNS);
