/*
 * Parses the options of one request, loads its secrets from files, runs it through a Driftvale
 * client and prints the outcome as one JSON line. RunRequestVerb drives the steps: Parse fills
 * RequestOptions, ReadSecret fetches password and token, and Run picks the client call by name and
 * collects its outputs. The error code and text are then read from the same client. A 2 from any
 * step ends the run before the JSON line is printed.
 */
#include "testclient/request-verb.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <json/json.h>

#include "lib/channel/channel.h"
#include "lib/ui-protocol/driftvale.h"
#include "testclient/client-conf.h"
#include "testclient/long-options.h"

namespace {

const char kRequestUsage[] =
    "usage: driftvale-testclient request NAME --server-ip ADDR [--server-port N]\n"
    "           [--user NAME --password-file FILE | --token-file FILE]\n"
    "           [--tls off|verify|pin] [--ca FILE] [--host NAME] [--pin SIGNATURE]\n"
    "           [--view-id N] [--path PATH] [--dir-only] [--client NAME] [--dry-run]\n"
    "           [--renew-file FILE] [--session-file FILE] [--timeout SECONDS]\n"
    "NAME: test_connection, query_server_info, auth, query_user_info, list, list_version\n";

// The option tables in Parse point at these fields, so the initialisers are the values of options
// left out.
struct RequestOptions {
    std::string name;
    std::string ip;
    long port = Driftvale::kDefaultPort;
    std::string user;
    std::string password_file;
    std::string token_file;
    std::string tls = "verify";
    std::string ca;
    std::string host;
    std::string pin;
    long view_id = 0;
    std::string path;
    bool dir_only = false;
    std::string client = "driftvale-testclient";
    bool dry_run = false;
    std::string renew_file;
    std::string session_file;
    long timeout = Driftvale::kDefaultTimeout;
};

// 0, or 2 with the reason on standard error.
int Parse(int argc, char* argv[], RequestOptions& o)
{
    // The name has to come before the options: "request --user x" has a dash where the name
    // belongs and ends with the usage text.
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs(kRequestUsage, stderr);
        return 2;
    }
    o.name = argv[1];
    const std::vector<TextOption> texts = {
        {"server-ip", &o.ip},
        {"user", &o.user},
        {"password-file", &o.password_file},
        {"token-file", &o.token_file},
        {"tls", &o.tls},
        {"ca", &o.ca},
        {"host", &o.host},
        {"pin", &o.pin},
        {"path", &o.path},
        {"client", &o.client},
        {"renew-file", &o.renew_file},
        {"session-file", &o.session_file},
    };
    // The bounds matter to the later casts to unsigned types: within them a port, view id or
    // timeout keeps its value.
    const std::vector<NumberOption> numbers = {
        {"server-port", &o.port, 1, 65535},
        {"view-id", &o.view_id, 0, LONG_MAX},
        {"timeout", &o.timeout, 1, 3600},
    };
    const std::vector<FlagOption> flags = {{"dir-only", &o.dir_only}, {"dry-run", &o.dry_run}};
    if (ParseLongOptions(argc, argv, 2, texts, numbers, flags, kRequestUsage) != 0) {
        return 2;
    }
    // To the option table this is free text, so the words are checked here. A misspelt "Verify"
    // would otherwise reach SetSSL as TLS on with verification off, since only the exact words are
    // compared there.
    if (o.tls != "off" && o.tls != "verify" && o.tls != "pin") {
        std::fputs(kRequestUsage, stderr);
        return 2;
    }
    return 0;
}

Json::Value ViewJson(const Driftvale::View& view)
{
    Json::Value out;
    // The cast selects the unsigned 64-bit constructor of Json::Value, so an id above the signed
    // range is still written as a positive number.
    out["view_id"] = Json::UInt64(view.view_id);
    out["node_id"] = Json::UInt64(view.node_id);
    out["name"] = view.name;
    out["privilege"] = static_cast<int>(view.privilege);
    out["version"] = view.version;
    out["share_priv_disabled"] = view.share_priv_disabled;
    out["is_encryption"] = view.is_encryption;
    out["is_mounted"] = view.is_mounted;
    return out;
}

Json::Value VersionJson(const Driftvale::VersionData& v)
{
    Json::Value out;
    out["version_idx"] = v.version_idx;
    out["hash"] = v.hash;
    out["size"] = Json::UInt64(v.size);
    out["mac_hash"] = v.mac_hash;
    out["mac_size"] = Json::UInt64(v.mac_size);
    out["mtime"] = v.mtime;
    out["ctime"] = v.ctime;
    out["sync_id"] = Json::UInt64(v.sync_id);
    out["view_id"] = Json::UInt64(v.view_id);
    out["unix_uid"] = Json::UInt64(v.unix_uid);
    out["unix_gid"] = Json::UInt64(v.unix_gid);
    out["is_executable"] = v.is_executable;
    out["is_dir"] = v.is_dir;
    out["is_remove"] = v.is_remove;
    out["path"] = v.path;
    out["computer_name"] = v.computer_name;
    return out;
}

// Runs the named request, filling outputs and signature: its result, or 2
// for an unknown name.
int Run(Driftvale& client, const RequestOptions& o, Json::Value& outputs, std::string& signature)
{
    const uint64_t view_id = static_cast<uint64_t>(o.view_id);
    if (o.name == "test_connection") {
        unsigned version = 0;
        std::string database_id;
        std::string server_id;
        const int r = client.TestConnection(version, database_id, server_id);
        outputs["protocol_version"] = version;
        outputs["database_id"] = database_id;
        outputs["server_id"] = server_id;
        return r;
    }
    if (o.name == "query_server_info") {
        Driftvale::ServerInfo info;
        const int r = client.QueryServer(info);
        // The member comes into being with the first append, so an empty list leaves "package" out
        // of the outputs altogether; "bhos" behaves the same.
        for (uint32_t n : info.package) {
            outputs["package"].append(n);
        }
        for (uint32_t n : info.bhos) {
            outputs["bhos"].append(n);
        }
        outputs["unique"] = info.unique;
        outputs["server_id"] = info.server_id;
        outputs["server_alias"] = info.server_alias;
        outputs["database_id"] = info.database_id;
        return r;
    }
    if (o.name == "auth") {
        std::string renew;
        std::string session;
        // Without --renew-file the path is empty, ReadSecret returns 0 and renew stays an empty
        // string.
        if (ReadSecret(o.renew_file, renew) != 0) {
            return 2;
        }
        const int r = client.AuthSession(o.client, session, signature, o.dry_run, renew);
        // The token goes to a private file, never to the output.
        outputs["session_issued"] = !session.empty();
        // Saving depends on a token having been issued, not on r. If the write fails, -1 takes the
        // place of r, and RunRequestVerb still prints its line, with result -1, and exits with 1.
        if (!session.empty() && !o.session_file.empty()) {
            // Mode 0600 limits the file to its owner. The newline makes it a file ReadSecret can
            // take back, as that reads one line and drops the line end.
            if (WriteFileDurably(o.session_file, session + "\n", 0600) != 0) {
                std::fprintf(stderr, "driftvale-testclient: cannot write %s\n", o.session_file.c_str());
                return -1;
            }
            outputs["session_file"] = o.session_file;
        }
        return r;
    }
    if (o.name == "query_user_info") {
        Driftvale::UserInfo user;
        const int r = client.QueryUser(user);
        outputs["uid"] = user.uid;
        outputs["gid"] = user.gid;
        outputs["is_admin_group"] = user.is_admin_group;
        // Set to an array first, so that a user without views gives [] instead of a missing
        // member. The two list requests below do the same.
        outputs["view_list"] = Json::Value(Json::arrayValue);
        for (const Driftvale::View& view : user.view_list) {
            outputs["view_list"].append(ViewJson(view));
        }
        return r;
    }
    if (o.name == "list") {
        std::vector<Driftvale::Node> nodes;
        const int r = client.ListNode(view_id, o.path, o.dir_only, nodes);
        outputs["node_list"] = Json::Value(Json::arrayValue);
        for (const Driftvale::Node& node : nodes) {
            Json::Value n;
            n["node_id"] = Json::UInt64(node.node_id);
            n["name"] = node.name;
            n["is_dir"] = node.is_dir;
            outputs["node_list"].append(n);
        }
        return r;
    }
    if (o.name == "list_version") {
        std::vector<Driftvale::VersionData> versions;
        const int r = client.ListVersion(view_id, o.path, versions);
        outputs["items"] = Json::Value(Json::arrayValue);
        for (const Driftvale::VersionData& v : versions) {
            outputs["items"].append(VersionJson(v));
        }
        return r;
    }
    // An unknown name is noticed only here, after the secret files were read and the client was
    // set up, but before any request is made.
    std::fprintf(stderr, "driftvale-testclient: unknown request \"%s\"\n%s", o.name.c_str(), kRequestUsage);
    return 2;
}

} // namespace

int ReadSecret(const std::string& path, std::string& secret)
{
    if (path.empty()) {
        return 0;
    }
    std::ifstream in(path);
    // An empty file fails, because getline finds nothing to extract, while a file holding just a
    // newline succeeds with an empty secret. Further lines are ignored, and spaces or a carriage
    // return before the newline stay part of the secret.
    if (!in || !std::getline(in, secret)) {
        std::fprintf(stderr, "driftvale-testclient: cannot read %s\n", path.c_str());
        return 2;
    }
    return 0;
}

int RunRequestVerb(int argc, char* argv[])
{
    RequestOptions o;
    if (Parse(argc, argv, o) != 0) {
        return 2;
    }
    std::string password;
    std::string token;
    if (ReadSecret(o.password_file, password) != 0 || ReadSecret(o.token_file, token) != 0) {
        return 2;
    }
    Driftvale client;
    client.SetServer(o.ip, static_cast<unsigned>(o.port));
    client.SetTimeout(static_cast<unsigned>(o.timeout));
    client.SetUser(o.user, password);
    client.SetSession(token);
    // This is set on the Channel class and not on the client object; without --ca the class keeps
    // the setting it has.
    if (!o.ca.empty()) {
        Channel::SetVerifyCAPath(ustring(o.ca));
    }
    // One word becomes two flags, TLS and verification: "off" gives false and false, "verify" true
    // and true, "pin" true and false. Host and pin are passed along in each case.
    client.SetSSL(o.tls != "off", o.tls == "verify", o.host, o.pin);

    // Starting as an object makes a request that sets no output print {} and not null.
    Json::Value outputs(Json::objectValue);
    std::string signature;
    const int r = Run(client, o, outputs, signature);
    if (r == 2) {
        return 2;
    }
    Json::Value line;
    line["result"] = r;
    line["error"] = static_cast<int>(client.GetLastError());
    line["text"] = client.GetLastErrorMessage();
    line["outputs"] = outputs;
    line["signature"] = signature;
    Json::StreamWriterBuilder writer;
    // With an empty indentation JsonCpp writes no line breaks, and it escapes those inside
    // strings, so the outcome stays on one line.
    writer["indentation"] = "";
    std::printf("%s\n", Json::writeString(writer, line).c_str());
    std::fflush(stdout);
    // The exit status only tells success from failure; the exact code is in the "result" member.
    return r == 0 ? 0 : 1;
}
