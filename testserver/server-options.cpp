/*
 * Turns the command line into a ServerOptions and holds the help text. ParseServerOptions walks
 * the arguments once: it splits off a value given with "=", handles help, checks the name against
 * a list, fetches the value if it is still missing, then converts and stores it in a chain of
 * branches. Numbers go through ParseUnsigned, and versions through ParseVersion on top of it.
 * Everything is collected in a local copy that replaces the caller's options at the very end, so a
 * failed parse changes only error.
 */
#include "testserver/server-options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Accepts plain decimal digits up to max and leaves out alone on failure. The first character must
// be a digit because strtoul would also take spaces and signs: "-1" would come back as the largest
// unsigned long, without an error.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& out)
{
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    // strtoul reports overflow through errno and does not clear it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // *end is the first character not consumed: for "80x" it is the x, so the text is refused.
    if (errno != 0 || *end != '\0' || value > max) {
        return false;
    }
    out = value;
    return true;
}

// "MAJOR.MINOR.BUILD", each a number.
bool ParseVersion(const std::string& text, ProtocolVersion& version)
{
    unsigned long parts[3] = {};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t dot = i < 2 ? text.find('.', start) : text.size();
        if (dot == std::string::npos ||
            !ParseUnsigned(text.substr(start, dot - start), 0xFFFFFFFFul, parts[i])) {
            return false;
        }
        start = dot + 1;
    }
    version = ProtocolVersion(static_cast<uint32_t>(parts[0]), static_cast<uint32_t>(parts[1]),
                              static_cast<uint32_t>(parts[2]));
    return true;
}

} // namespace

// Returns 0, or -1 with the reason in error at the first argument it cannot take. Each option is
// judged alone: a repeated one overwrites the earlier value, except --token, which adds to a list,
// and no check here ties one option to another, such as --cert to --key.
int ParseServerOptions(int argc, const char* const argv[], ServerOptions& options, std::string& error)
{
    ServerOptions parsed;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool has_value = false;
        const size_t eq = name.find('=');
        // The split is at the first "=", so "--token=a=b" gives the value "a=b". Names without the
        // two dashes are left whole and end up as unknown options, apart from -h.
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            has_value = true;
        }
        // Help takes no value and does not stop the parse: a bad option after it still makes the
        // call fail, and a value attached with "=" is dropped.
        if (name == "--help" || name == "-h") {
            parsed.help = true;
            continue;
        }
        // Each name here needs a branch in the chain below; the final else takes whatever is left
        // as --log-levels, so a name added here alone would overwrite that setting.
        static const char* const kValued[] = {"--port",
                                              "--alive",
                                              "--server-version",
                                              "--cert",
                                              "--key",
                                              "--script",
                                              "--request-log",
                                              "--log-levels",
                                              "--request-timeout",
                                              "--max-connections",
                                              "--token",
                                              "--changes",
                                              "--store",
                                              "--batch",
                                              "--long-poll-hold",
                                              "--long-poll-keepalive",
                                              "--serve-uid",
                                              "--bind",
                                              "--database-id",
                                              "--server-id",
                                              "--alias",
                                              "--protocol-version",
                                              "--link-ip",
                                              "--link-port",
                                              "--link-https",
                                              "--link-hop-wire",
                                              "--link-host-id"};
        bool known = false;
        for (const char* k : kValued) {
            known = known || name == k;
        }
        // Checked before a value is fetched, so a mistyped last option is reported as unknown and
        // not as lacking a value.
        if (!known) {
            error = "unknown option " + name;
            return -1;
        }
        if (!has_value) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return -1;
            }
            // The next argument is taken as it stands, even when it starts with dashes: in "--port
            // --alive" the value is "--alive", which then fails as a number. Moving i on keeps the
            // loop from reading the value as an option.
            value = argv[++i];
        }
        // Catches "--alias=" and an empty separate argument alike, so the branches below can count
        // on at least one character, and no option can be used to set an empty string.
        if (value.empty()) {
            error = "option " + name + " needs a value";
            return -1;
        }
        unsigned long number = 0;
        ServerSettings& s = parsed.settings;
        if (name == "--port") {
            if (!ParseUnsigned(value, 65535, number)) {
                error = "--port takes a number from 0 to 65535, not \"" + value + "\"";
                return -1;
            }
            s.port = static_cast<int>(number);
        } else if (name == "--alive") {
            if (!ParseUnsigned(value, 0xFFFFFFFFul, number)) {
                error = "--alive takes a number of seconds, not \"" + value + "\"";
                return -1;
            }
            s.alive = static_cast<uint32_t>(number);
        } else if (name == "--request-timeout") {
            if (!ParseUnsigned(value, 0xFFFFFFFFul, number)) {
                error = "--request-timeout takes a number of seconds, not \"" + value + "\"";
                return -1;
            }
            s.request_timeout = static_cast<uint32_t>(number);
        } else if (name == "--max-connections") {
            // ParseUnsigned knows an upper bound only, so zero is refused separately; number is
            // looked at after the parse has succeeded.
            if (!ParseUnsigned(value, 65535, number) || number == 0) {
                error = "--max-connections takes a number from 1 to 65535, not \"" + value + "\"";
                return -1;
            }
            s.max_connections = static_cast<int>(number);
        } else if (name == "--batch") {
            if (!ParseUnsigned(value, 1000000, number) || number == 0) {
                error = "--batch takes a number from 1 to 1000000, not \"" + value + "\"";
                return -1;
            }
            s.batch = static_cast<uint32_t>(number);
        } else if (name == "--long-poll-hold" || name == "--long-poll-keepalive") {
            // Both options share range and message, so name, already cut at any "=", picks the
            // field and starts the error text.
            if (!ParseUnsigned(value, 0xFFFFFFFFul, number)) {
                error = name + " takes a number of seconds, not \"" + value + "\"";
                return -1;
            }
            (name == "--long-poll-hold" ? s.long_poll_hold : s.long_poll_keepalive) =
                static_cast<uint32_t>(number);
        } else if (name == "--serve-uid") {
            // (uid_t)-1 names no user.
            if (!ParseUnsigned(value, 0xFFFFFFFEul, number)) {
                error = "--serve-uid takes a user id, not \"" + value + "\"";
                return -1;
            }
            // The 64-bit cast keeps the largest accepted id, 4294967294, a positive number, which
            // a signed 32-bit one could not.
            s.serve_uid = static_cast<int64_t>(number);
        } else if (name == "--server-version") {
            if (!ParseVersion(value, s.package_version)) {
                error = "--server-version takes MAJOR.MINOR.BUILD, not \"" + value + "\"";
                return -1;
            }
        } else if (name == "--cert") {
            s.cert_path = value;
        } else if (name == "--key") {
            s.key_path = value;
        } else if (name == "--script") {
            s.script_path = value;
        } else if (name == "--request-log") {
            s.request_log_path = value;
        } else if (name == "--token") {
            s.tokens.push_back(value);
        } else if (name == "--changes") {
            s.changes_path = value;
        } else if (name == "--store") {
            s.store_path = value;
        } else if (name == "--bind") {
            s.bind_address = value;
        } else if (name == "--database-id") {
            s.database_id = value;
        } else if (name == "--server-id") {
            s.server_id = value;
        } else if (name == "--alias") {
            s.alias = value;
        } else if (name == "--protocol-version") {
            // The bound of 255 makes the cast to uint8_t exact; 300 would otherwise be stored as
            // 44.
            if (!ParseUnsigned(value, 255, number)) {
                error = "--protocol-version takes a number from 0 to 255, not \"" + value + "\"";
                return -1;
            }
            s.protocol_version = static_cast<uint8_t>(number);
        } else if (name == "--link-ip") {
            s.share_link.external_ip = value;
        } else if (name == "--link-port") {
            if (!ParseUnsigned(value, 65535, number)) {
                error = "--link-port takes a number from 0 to 65535, not \"" + value + "\"";
                return -1;
            }
            s.share_link.external_port = static_cast<int>(number);
        } else if (name == "--link-https") {
            // Compared as text, so "01" and "true" are refused too.
            if (value != "0" && value != "1") {
                error = "--link-https takes 0 or 1, not \"" + value + "\"";
                return -1;
            }
            s.share_link.use_https = value == "1";
        } else if (name == "--link-hop-wire") {
            s.share_link.hop_wire_server = value;
        } else if (name == "--link-host-id") {
            s.share_link.hop_wire_host_id = value;
        } else {
            parsed.log_levels = value;
        }
    }
    options = parsed;
    return 0;
}

// The returned text is a string literal: it lives as long as the program and must not be freed.
// The defaults in brackets are typed in by hand, not taken from ServerSettings or the parser, so a
// changed default or a new option has to be repeated here.
const char* ServerUsage()
{
    return "usage: driftvale-testserver [options]\n"
           "A local stand-in for the storage server, for tests and the demo.\n"
           "  --bind ADDR              the address listened on (127.0.0.1): a loopback\n"
           "                           address or one a loopback device holds\n"
           "  --port N                 listen on ADDR:N (0, the default: any free port)\n"
           "  --cert FILE --key FILE   TLS certificate chain and key (PEM); without them a\n"
           "                           self-signed pair for localhost is made at start\n"
           "  --script FILE            fault script, followed while running; lines such as\n"
           "                           command=connect keepalive=3 delay_ms=200 error=-7 cut_after=100 "
           "times=1\n"
           "  --request-log FILE       append one line per request received\n"
           "  --server-version M.m.B   package version reported to clients (3.2.3501)\n"
           "  --alive SECONDS          keep-alive time granted by replies (30)\n"
           "  --token T                a session token \"connect\" accepts (repeatable; without\n"
           "                           it any token passes)\n"
           "  --log-levels FILE        component=level lines for the server's own log (stderr)\n"
           "  --request-timeout SECONDS  time for the whole body of a request to arrive (60;\n"
           "                           0: no limit)\n"
           "  --max-connections N      connections served at once (64); more are closed\n"
           "  --changes FILE           change journal: JSON lines of changes, user attributes\n"
           "                           and profiles per view, applied at start and followed\n"
           "  --store DIR              content of the files, one per MD4, every version kept\n"
           "                           (default: a private folder removed at stop)\n"
           "  --batch N                the most changes one \"pull_event\" reply carries (1000)\n"
           "  --long-poll-hold S       the longest a \"long_poll\" is held (60)\n"
           "  --long-poll-keepalive S  seconds between keep-alives of a held poll (20; 0: none)\n"
           "  --serve-uid UID          also serve this user's processes (a daemon under test run\n"
           "                           as another user); by default only the server's own user\n"
           "  --database-id ID         the database id the server reports (0011aabbccdd)\n"
           "  --server-id ID           the server id it reports (test-server)\n"
           "  --alias NAME             the alias \"query_server_info\" reports (none)\n"
           "  --protocol-version N     the protocol version the connection test reports (70)\n"
           "  --link-ip ADDR --link-port N --link-https 0|1\n"
           "                           the \"host\" a \"get_link\" reply gives (no external_ip,\n"
           "                           5001, 0)\n"
           "  --link-hop-wire URL --link-host-id ID\n"
           "                           the relay form of the reply instead\n"
           "  --help                   this text\n"
           "On start one line \"driftvale-testserver listening on ADDR:PORT\" goes to\n"
           "standard output. SIGTERM or SIGINT stops the server.\n";
}
