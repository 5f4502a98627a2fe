/*
 * Carries one ConnectionEntry through a chain of server calls, each relying on what the earlier
 * ones left in it, and then stores it with a sync task in SystemDB. The network steps all come
 * first, so a failure there leaves no folder or database behind. Link stops at the first step that
 * fails and names it in the JSON object, which RunLinkVerb prints for success and failure alike.
 */
#include "testclient/link-verb.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include <json/json.h>

#include "lib/channel/channel.h"
#include "lib/system-db/system-db.h"
#include "testclient/long-options.h"
#include "testclient/request-verb.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

const char kLinkUsage[] =
    "usage: driftvale-testclient link --root DIR --server-name INPUT --user NAME --password-file FILE\n"
    "           --share NAME --sync-folder DIR [--plain] [--ca FILE]\n"
    "           [--allow-untrust [--pin SIGNATURE | --accept-presented]] [--computer NAME]\n";

// The client error code of a certificate that did not verify and whose
// signature the user has not confirmed yet.
constexpr int kUnconfirmedCertificate = -24;

struct LinkOptions {
    std::string root;
    std::string server_name;
    std::string user;
    std::string password_file;
    std::string share;
    std::string sync_folder;
    bool plain = false;
    std::string ca;
    bool allow_untrust = false;
    std::string pin;
    bool accept_presented = false;
    std::string computer = "driftvale-testclient";
};

int Parse(int argc, char* argv[], LinkOptions& o)
{
    const std::vector<TextOption> texts = {
        {"root", &o.root},
        {"server-name", &o.server_name},
        {"user", &o.user},
        {"password-file", &o.password_file},
        {"share", &o.share},
        {"sync-folder", &o.sync_folder},
        {"ca", &o.ca},
        {"pin", &o.pin},
        {"computer", &o.computer},
    };
    const std::vector<FlagOption> flags = {
        {"plain", &o.plain}, {"allow-untrust", &o.allow_untrust}, {"accept-presented", &o.accept_presented}};
    if (ParseLongOptions(argc, argv, 1, texts, {}, flags, kLinkUsage) != 0)
        return 2;
    // The sync folder must be absolute and more than the bare root: "/" is refused, "/a" passes.
    const bool complete = !o.root.empty() && !o.server_name.empty() && !o.user.empty() &&
                          !o.password_file.empty() && !o.share.empty() && o.sync_folder.size() > 1 &&
                          o.sync_folder[0] == '/' && o.root[0] == '/';
    // --pin and --accept-presented each need --allow-untrust, and the check below also refuses the
    // two together.
    const bool pinning = o.allow_untrust || (o.pin.empty() && !o.accept_presented);
    if (!complete || !pinning || (!o.pin.empty() && o.accept_presented)) {
        std::fputs(kLinkUsage, stderr);
        return 2;
    }
    return 0;
}

// Each folder of path in turn, made 0700 where missing: 0 or -1.
int MakePrivateFolders(const std::string& path)
{
    // The search starts at 1 to skip the leading slash. For "/a/b" the first pass makes "/a"; the
    // second finds no slash, so substr takes the whole path, makes "/a/b" and ends the loop.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        // A folder that is already there is accepted and keeps its mode.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
        if (at == std::string::npos)
            return 0;
    }
}

// The step's name and code on the JSON line: the exit status 1.
int Failed(Json::Value& line, const char* step, int code)
{
    line["failed"] = step;
    line["result"] = code;
    return 1;
}

int Link(const LinkOptions& o, const std::string& password, Json::Value& line)
{
    ConnectionEntry entry;
    ConnectionInfo& conn = entry.connection_info;
    conn.server_name = o.server_name;
    conn.username = o.user;
    conn.password = password;
    conn.use_ssl = !o.plain;
    conn.ssl_allow_untrust = o.allow_untrust;
    conn.ssl_signature = o.pin;
    conn.computer_name = o.computer;

    int r = ProCommonTestConnect(&conn, entry.proxy_info, &entry.tunnel_info, nullptr, nullptr);
    if (r != 0)
        return Failed(line, "ProCommonTestConnect", r);
    // With --accept-presented no pin can be given, so the signature starts out empty. If this call
    // fails for an unconfirmed certificate and has filled it in, the same call runs once more with
    // that signature in place; other errors are not retried.
    r = ProBHGetSvrAuth(&conn, entry.proxy_info, entry.tunnel_info, conn.use_ssl);
    // The wizard shows the presented certificate and the user accepts it.
    if (r == kUnconfirmedCertificate && o.accept_presented && !conn.ssl_signature.empty())
        r = ProBHGetSvrAuth(&conn, entry.proxy_info, entry.tunnel_info, conn.use_ssl);
    // Written before the result is checked, so a failed log-in still reports the signature it has.
    line["ssl_signature"] = conn.ssl_signature.str();
    if (r != 0)
        return Failed(line, "ProBHGetSvrAuth", r);

    std::list<View> views;
    r = ProBHGetListViewBySession(&views, conn, entry.proxy_info, entry.tunnel_info, nullptr);
    if (r != 0)
        return Failed(line, "ProBHGetListViewBySession", r);
    // Points into views, which must therefore stay unchanged while it is used. A share the user is
    // denied is treated as not found.
    const View* share = nullptr;
    for (const View& v : views)
        if (v.name == o.share && !v.is_denied)
            share = &v;
    if (share == nullptr)
        return Failed(line, "share", -1);

    VersionInfo version;
    ustring alias;
    r = ProtoQueryPkgInfo(entry, conn.use_ssl, &version, &alias);
    if (r != 0)
        return Failed(line, "ProtoQueryPkgInfo", r);
    conn.version_info = version;

    // The root has to be set before DataPath is asked for, and the "db" folder has to exist before
    // the database file is opened in it.
    SetInstallRoot(o.root);
    if (MakePrivateFolders(DataPath() + "/db") != 0 || MakePrivateFolders(o.sync_folder) != 0)
        return Failed(line, "folders", -1);
    if (SystemDB::initialize(DataPath() + "/db/sys.sqlite") != 0)
        return Failed(line, "SystemDB", -1);
    // Only the session token is kept; the password is not needed again.
    conn.password.clear();
    SessionInfo task;
    task.share_name = share->name;
    task.view_id = share->view_id;
    task.node_id = share->node_id;
    task.sync_folder = o.sync_folder;
    if (share->is_ro)
        task.setReadOnly();
    // The order matters: conn_id is used by the next two calls and copied into the task only after
    // the entry is stored. The chain stops at the first failure, and then no task is added.
    bool stored = SystemDB::setConnectionEntry(conn, entry.proxy_info, entry.tunnel_info) == 0 &&
                  SystemDB::setPackageVersion(conn.conn_id, version) == 0 &&
                  SystemDB::setLinkByConnection(conn.conn_id, 1) == 0;
    task.conn_id = conn.conn_id;
    stored = stored && SystemDB::addNewSessionInfo(task) == 0;
    // Closes the database on both outcomes, before the result is looked at.
    SystemDB::destroy();
    if (!stored)
        return Failed(line, "SystemDB", -1);
    line["result"] = 0;
    line["connection_id"] = Json::UInt64(conn.conn_id);
    line["session_id"] = Json::UInt64(task.session_id);
    line["version"] = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                      std::to_string(version.build_number);
    return 0;
}

} // namespace

int RunLinkVerb(int argc, char* argv[])
{
    LinkOptions o;
    std::string password;
    // The password file is read only when the command line was good.
    if (Parse(argc, argv, o) != 0 || ReadSecret(o.password_file, password) != 0)
        return 2;
    // Has to come before Link opens its first connection.
    if (!o.ca.empty())
        Channel::SetVerifyCAPath(ustring(o.ca));
    Json::Value line(Json::objectValue);
    const int status = Link(o, password, line);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::printf("%s\n", Json::writeString(writer, line).c_str());
    std::fflush(stdout);
    return status;
}
