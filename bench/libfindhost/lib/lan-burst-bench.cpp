// A burst of 1,000 answers during the set-up wizard's 4 s search, between
// two networks of the benchmark's own: every answer the search's 65536-byte
// receive buffer held must reach the caller, the search must still end 5
// to 7 s after its start, and its CPU time is printed beside that of a bare
// receive loop taking the same burst into a socket with the same buffer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libfindhost/lib/fhost-search.h"
#include "testclient/lan-search.h"
#include "tests/support/lan-responder.h"
#include "tests/support/private-network.h"
#include "tests/support/temp-dir.h"

namespace {

// Measures how much of a burst of LAN answers a search passes on to its caller, and at what CPU
// cost. The process enters a network of its own during static initialisation, before any benchmark
// runs. The benchmark then links a peer network, runs the search against a responder there, and
// takes the same burst again with a bare socket. What the kernel delivered comes from the growth
// of its UDP counters, and what the caller got from the globals that the two search callbacks
// fill. Those globals are not cleared between iterations, so the totals fit the single iteration
// registered at the end.
const bool g_private_network = dvtest::EnterPrivateNetwork();

constexpr int kAnswers = 1000;

// Reads the CPU clock of the calling thread alone, so time asleep in poll and work done on other
// threads do not count. 2 s and 500000000 ns give 2.5.
double ThreadCpuSeconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A counter of the "Udp:" lines of /proc/net/snmp, for this network.
long UdpCounter(const std::string& name)
{
    std::ifstream snmp("/proc/net/snmp");
    std::string names;
    std::string values;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp: ", 0) != 0)
            continue;
        // The first matching line holds the column names and the second the values, so the loop
        // stops after two. The colon in the prefix keeps the UdpLite: lines out.
        if (names.empty()) {
            names = line;
        } else {
            values = line;
            break;
        }
    }
    std::istringstream n(names);
    std::istringstream v(values);
    // Walks both lines in step, so the label pairs with itself and each later name with the value
    // in its own column. A name that is not there gives -1.
    for (std::string key, value; n >> key && v >> value;) {
        if (key == name)
            return std::stol(value);
    }
    return -1;
}

// A set, so an answer reported twice under one name counts once.
std::set<std::string> g_added;
int g_own_queries = 0;

// The wizard's test, counting the search's own queries, which come back
// to it as broadcasts do.
int IsAnswer(const NASINFO* record)
{
    // These queries are part of the kernel's InDatagrams too, so the benchmark subtracts this
    // count to be left with the answers.
    if (record->ulPacketType == PKT_ID_PTYPE_BROADCAST_QUERY)
        ++g_own_queries;
    return IsWizardAnswer(record);
}

void Add(const NASINFO* record)
{
    g_added.insert(record->szName);
}

std::vector<dvtest::LanBytes> Burst()
{
    std::vector<dvtest::LanBytes> answers;
    // The names differ, nas-0 to nas-999, so the size of g_added can stand for the number of
    // answers.
    for (int i = 0; i < kAnswers; ++i)
        answers.push_back(dvtest::LanAnswer("nas-" + std::to_string(i)));
    return answers;
}

// The bare reference: a socket on port 9999 with the search's buffer asks
// the responder once and reads until 500 ms pass without a datagram.
int BareReceive(double& cpu_s)
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const int buffer = 65536;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set before the request goes out, so that the whole burst meets this buffer size.
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(9999);
    bind(sock, reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    // The structure serves twice: with the wildcard address it named the local port to bind, and
    // now it names the responder, with port 9999 kept.
    inet_pton(AF_INET, "10.1.0.2", &address.sin_addr);
    const char ask = 1;
    sendto(sock, &ask, 1, 0, reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    const double start = ThreadCpuSeconds();
    int received = 0;
    unsigned char datagram[FHOST_PKT_MAX_SIZE];
    // Ends when poll times out or fails. The last 500 ms add hardly any CPU time, as the thread
    // sleeps through them.
    for (struct pollfd wait = {sock, POLLIN, 0}; poll(&wait, 1, 500) > 0;) {
        if (recv(sock, datagram, sizeof datagram, 0) > 0)
            ++received;
    }
    cpu_s = ThreadCpuSeconds() - start;
    close(sock);
    return received;
}

void BM_AnswerBurstDuringTheWizardsSearch(benchmark::State& state)
{
    if (!g_private_network) {
        state.SkipWithError("no network of the benchmark's own here (neither root nor a user namespace)");
        return;
    }
    dvtest::PeerNetwork peer;
    // The default route sends whatever has no closer match out through dv0, towards the peer.
    if (!peer.ok() || !peer.Link("dv0", "10.1.0.1/24", "dv0p", "10.1.0.2/24") ||
        !dvtest::RunIp({"route", "add", "default", "dev", "dv0"})) {
        state.SkipWithError("could not link a peer network");
        return;
    }
    const dvtest::TempDir root;
    const std::vector<dvtest::LanBytes> burst = Burst();
    for (auto _ : state) {
        LanSearchSettings settings;
        settings.config_root = root.path();
        WizardSearch search(settings);
        search.recv.pfuncIsAccept = IsAnswer;
        search.recv.pfuncAdd = Add;

        dvtest::LanResponder responder(&peer, burst);
        if (!responder.ok()) {
            state.SkipWithError("the responder did not start");
            return;
        }
        const long delivered_before = UdpCounter("InDatagrams");
        const long dropped_before = UdpCounter("RcvbufErrors");
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = ThreadCpuSeconds();
        const int result = search.Run();
        const double search_cpu_s = ThreadCpuSeconds() - cpu_start;
        const double took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Taken before the reference run, whose datagrams would raise the same counters. If
        // InDatagrams grew by 205 and 5 of those were the search's own queries, held is 200.
        const long held = UdpCounter("InDatagrams") - delivered_before - g_own_queries;
        const long dropped = UdpCounter("RcvbufErrors") - dropped_before;
        responder.Stop();

        dvtest::LanResponder reference(&peer, burst);
        double bare_cpu_s = 0;
        // Without a responder the count stays 0, and the guards below then give a ratio of 0
        // instead of dividing by zero.
        const int bare = reference.ok() ? BareReceive(bare_cpu_s) : 0;
        reference.Stop();

        // Only the search counts as the iteration's time, not the linking of the networks or the
        // bare loop.
        state.SetIterationTime(took_s);
        state.counters["held"] = static_cast<double>(held);
        state.counters["added"] = static_cast<double>(g_added.size());
        state.counters["dropped"] = static_cast<double>(dropped);
        state.counters["search_s"] = took_s;
        state.counters["search_cpu_s"] = search_cpu_s;
        state.counters["bare_cpu_s"] = bare_cpu_s;
        const double per_answer = held > 0 ? search_cpu_s / static_cast<double>(held) : 0;
        const double bare_per_answer = bare > 0 ? bare_cpu_s / bare : 0;
        std::printf(
            "burst of %d: %ld held by the buffer, %zu reached the caller, %ld dropped; search %.2f s, "
            "CPU %.4f s (%.1f us per answer), bare loop %d held, CPU %.4f s (%.1f us per answer), "
            "ratio %.2f\n",
            kAnswers, held, g_added.size(), dropped, took_s, search_cpu_s, per_answer * 1e6, bare, bare_cpu_s,
            bare_per_answer * 1e6, bare_per_answer > 0 ? per_answer / bare_per_answer : 0);
        // The figures are printed before these checks, so a failed run shows them too. The checks
        // form one chain, so just the first that fails is reported.
        if (result != 0)
            state.SkipWithError("the search failed");
        else if (static_cast<long>(g_added.size()) != held)
            state.SkipWithError("an answer the buffer held did not reach the caller");
        else if (took_s < 5.0 || took_s > 7.0)
            state.SkipWithError("the search did not end 5 to 7 s after its start");
    }
}
BENCHMARK(BM_AnswerBurstDuringTheWizardsSearch)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace
