#pragma once

#include <string>

// What the optional key=value file <info_folder>/data/config/driftvale-connect.conf
// may change: "lookup_host" (host[:port]) of the lookup service, and
// "punch_budget_ms", the time a punch may take (100 to 30000; a test's way
// to a quick failure). A value out of its bounds is ignored with an ERROR
// line.
struct ConnectConf {
    static constexpr int kPunchBudgetMs = 30000;

    // The lookup service's echo list URL: the built-in host's, or the
    // "lookup_host"'s.
    std::string lookup_url;
    int punch_budget_ms = kPunchBudgetMs;
};

ConnectConf ReadConnectConf(const std::string& info_folder);
