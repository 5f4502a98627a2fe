// driftvale-relaystub: the lookup service, echo servers and a server's relay
// end on 127.0.0.x, for tests and demos of driftvale-connect. Never installed.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include "libquilpunch/udt.h"
#include "relaystub/relay-stub.h"

namespace {

// Written by the signal handler and read by main's loop; volatile sig_atomic_t is the type a
// handler may portably store to.
volatile sig_atomic_t running = 1;

void OnSignal(int)
{
    running = 0;
}

const char kUsage[] =
    "usage: driftvale-relaystub [--lookup-body TEXT|@FILE] [--echo-servers N] [--echo-plain]\n"
    "         [--echo-fault none|short|other-code|bad-checksum|other-port|zero-address|silent]\n"
    "         [--race rendezvous|listen|both|none] [--lead rendezvous|listen] [--late-connects]\n"
    "         [--relay-fault none|bad-input|trickle|no-reading|close|split|split-bad|command-N]\n"
    "         [--target PORT]\n"
    "         [--dump FILE] [--log FILE]\n";

// Looks the word up in a table of names. An unknown word returns false and leaves value as it was,
// so the default survives.
template <typename Value>
bool Pick(const std::map<std::string, Value>& names, const std::string& word, Value& value)
{
    const auto found = names.find(word);
    if (found == names.end())
        return false;
    value = found->second;
    return true;
}

// Fills options from left to right and stops at the first bad argument, so after false they may be
// partly filled and main must not use them.
bool Parse(int argc, char** argv, RelayStub::Options& options)
{
    using Race = RelayStub::Race;
    using EchoFault = RelayStub::EchoFault;
    using RelayFault = RelayStub::RelayFault;
    const std::map<std::string, Race> races = {{"rendezvous", Race::Rendezvous},
                                               {"listen", Race::Listen},
                                               {"both", Race::Both},
                                               {"none", Race::None}};
    const std::map<std::string, EchoFault> echo_faults = {{"none", EchoFault::None},
                                                          {"short", EchoFault::Short},
                                                          {"other-code", EchoFault::OtherCode},
                                                          {"bad-checksum", EchoFault::BadChecksum},
                                                          {"other-port", EchoFault::OtherPort},
                                                          {"zero-address", EchoFault::ZeroAddress},
                                                          {"silent", EchoFault::Silent}};
    const std::map<std::string, RelayFault> relay_faults = {{"none", RelayFault::None},
                                                            {"bad-input", RelayFault::BadInput},
                                                            {"trickle", RelayFault::Trickle},
                                                            {"no-reading", RelayFault::NoReading},
                                                            {"close", RelayFault::CloseAtThirdOpen},
                                                            {"split", RelayFault::Split},
                                                            {"split-bad", RelayFault::SplitThenBroken}};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--echo-plain") {
            options.echo_plain = true;
            continue;
        }
        if (option == "--late-connects") {
            options.late_way_connects = true;
            continue;
        }
        // Past the two plain switches an option takes the next argument as its value, so one that
        // stands last is refused.
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        bool ok = true;
        if (option == "--lookup-body") {
            options.lookup_body = value;
            // "@" and a path reads the body from that file, byte for byte; a lone "@" is too short
            // for that and stays literal text.
            if (value.size() > 1 && value[0] == '@') {
                std::ifstream in(value.substr(1), std::ios::binary);
                std::ostringstream text;
                text << in.rdbuf();
                options.lookup_body = text.str();
                // A file that cannot be opened leaves the stream failed, which rejects the command
                // line.
                ok = static_cast<bool>(in);
            }
        } else if (option == "--echo-servers") {
            options.echo_servers = std::atoi(value.c_str());
            // Server number i listens on 127.0.0.i, so the limit keeps the last part of the
            // address valid. Text that is no number becomes 0 and is refused.
            ok = options.echo_servers >= 1 && options.echo_servers <= 200;
        } else if (option == "--echo-fault") {
            ok = Pick(echo_faults, value, options.echo_fault);
        } else if (option == "--race") {
            ok = Pick(races, value, options.race);
        } else if (option == "--lead") {
            // This shares the table of --race, but only "rendezvous" and "listen" have an effect:
            // NoteRound delays the other way for these two.
            ok = Pick(races, value, options.lead);
        } else if (option == "--relay-fault") {
            // "command-7" selects the SessionCommand fault with command 7; the number starts after
            // the eight characters of the prefix.
            if (value.compare(0, 8, "command-") == 0) {
                options.relay_fault = RelayFault::SessionCommand;
                options.session_command = static_cast<uint8_t>(std::atoi(value.c_str() + 8));
            } else {
                ok = Pick(relay_faults, value, options.relay_fault);
            }
        } else if (option == "--target") {
            options.target_port = std::atoi(value.c_str());
            // 0 is refused because RelayStub::Start takes it as the request to run a target of its
            // own.
            ok = options.target_port > 0 && options.target_port < 65536;
        } else if (option == "--dump") {
            options.dump_path = value;
        } else if (option == "--log") {
            options.log_path = value;
        } else {
            ok = false;
        }
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

// Exits with 2 for a bad command line, 1 when the stub cannot start, and 0 after SIGTERM or
// SIGINT.
int main(int argc, char** argv)
{
    RelayStub::Options options;
    if (!Parse(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    // Without this, a write to a connection the peer has closed could end the process instead of
    // returning an error.
    signal(SIGPIPE, SIG_IGN);
    LibPunch::Udt::Startup();
    int status = 0;
    {
        // The inner block destroys the stub, and with it its threads and UDT sockets, before
        // Cleanup takes the UDT library down.
        RelayStub stub(options);
        if (!stub.Start()) {
            std::cerr << "driftvale-relaystub: cannot bind its sockets" << std::endl;
            status = 1;
        } else {
            // The system picks most of these ports at run time, so a test has to read them from
            // this line; endl flushes it at once, even into a pipe.
            std::cout << "driftvale-relaystub lookup=" << stub.LookupHost() << " punch=" << stub.PunchPort()
                      << " echo=" << stub.EchoPort() << " relay=" << stub.RelayPort()
                      << " target=" << stub.TargetPort() << std::endl;
            // pause returns once a handler has run, and the loop then looks at the flag again.
            while (running)
                pause();
        }
    }
    LibPunch::Udt::Cleanup();
    return status;
}
