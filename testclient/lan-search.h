#pragma once

// The set-up wizard's search for servers on the local network, as the
// test client's "lan-search" verb runs it.

#include <functional>
#include <memory>
#include <string>

#include "libfindhost/lib/fhost-search.h"

struct LanSearchSettings {
    // How long the search listens, and how often it sends its query (-1:
    // once, at once; 0: never).
    int limit_s = 4;
    int period_s = 4;
    std::string listen_ip = "0.0.0.0";
    std::string destination_ip = "255.255.255.255";
    int port = 9999;
    // Where the network configuration is read ("/etc/resolv.conf" ...).
    std::string config_root = "/";
};

// The answers the wizard takes: packet type 2 or 6 (1), else 0.
int IsWizardAnswer(const NASINFO* record);

// The wizard's search as FHOSTUDPServer takes it: the listening and the
// sending end from the settings, answers taken by IsWizardAnswer, and the
// query: packet type 1 (broadcast query), protocol version 01 02 00 00,
// information time-out 120, listing the ids 164, 166 and 1. Members may be
// changed before Run (callbacks, log hooks, the clock).
struct WizardSearch {
    explicit WizardSearch(const LanSearchSettings& settings);
    WizardSearch(const WizardSearch&) = delete;
    WizardSearch& operator=(const WizardSearch&) = delete;

    int Run() { return FHOSTUDPServer(&serv, &recv, &client, &send); }

    const std::string config_root;
    FHOSTCONN serv{};
    FHOSTCONN client{};
    FHOSTRECV recv{};
    const std::unique_ptr<NASINFO> query;
    FHOSTSEND send{};
};

// Runs one search on the calling thread, handing each answer to
// `on_answer`: 0, or -1 when it could not be set up or send.
int LanSearch(const LanSearchSettings& settings, const std::function<void(const NASINFO&)>& on_answer);

// "nas-1 10.1.0.2 mac 00:11:32:aa:bb:cc model DS-1 version 7.2 build 64570
// serial 1234", members the answer lacks left out.
std::string DescribeServer(const NASINFO& server);
