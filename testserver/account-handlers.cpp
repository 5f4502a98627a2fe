/*
 * Answers the account, server information and listing requests from the account book and the
 * change log. Apart from the connection test and the server information, a request first goes
 * through Authenticate, which turns its session or password into a Caller; the shares and paths it
 * may see follow from that caller's privilege. Refusals are sent as ordinary error replies, so a
 * handler's own return value tells how the sending went. Listings share one path: CheckPath
 * decides, then a builder function shapes the records into the reply.
 */
#include "testserver/account-handlers.h"

#include <algorithm>
#include <string>

#include "lib/server-protocol/proto-common.h"
#include "lib/server-protocol/proto-section.h"
#include "testserver/exchange.h"

namespace {

using Integer = PObject::integer_type;

// The bhos version the server reports: the one its clients expect of a
// current server.
constexpr uint32_t kBhos[] = {7, 2, 1, 69057};
constexpr char kBhosUnique[] = "driftvale-testserver";

// Who a request is: the account's name, or none for a token of --token (or
// any token without --token), which sees every share read-write.
struct Caller {
    // False after a successful Authenticate means the token belongs to no account; user is empty
    // then and PrivilegeOf grants read-write.
    bool known = false;
    std::string user;
};

// 0 with the caller, or the error number the request is answered with.
unsigned Authenticate(const Exchange& ex, const AccountBook& accounts, Caller& caller)
{
    const PObject& request = ex.request();
    // A "session" member decides alone: when its token is refused, a user name and password in the
    // same request are not tried.
    if (request.hasMember("session")) {
        const std::string token = request["session"].asString().str();
        // The book is asked before the --token list, so a token it issued acts with its user's
        // privileges even where the settings would accept any token.
        if (accounts.SessionUser(token, caller.user)) {
            caller.known = true;
            return 0;
        }
        // The book has just missed, so what usually decides here is the settings: a listed token,
        // or an empty list that accepts any.
        return SessionAccepted(ex.settings(), accounts, token)
                   ? 0u
                   : static_cast<unsigned>(SPROTO_ERR_SESSION_MISS);
    }
    AccountBook::Account account;
    // The types are tested before the texts are used, and the password is compared only once
    // FindAccount has filled account. An unknown name and a wrong password get the same error
    // number.
    if (!request["username"].isString() || !request["password"].isString() ||
        !accounts.FindAccount(request["username"].asString().str(), account) ||
        account.password != request["password"].asString().str()) {
        return SPROTO_ERR_USER_PASSWD;
    }
    caller.known = true;
    caller.user = account.name;
    return 0;
}

// The caller's privilege text in the share; empty when it has none.
std::string PrivilegeOf(const Caller& caller, const PObject& share)
{
    if (!caller.known) {
        return "read-write";
    }
    const PObject& privileges = share["privilege"];
    // An empty result stands for a share the user has no entry in; query_user_info leaves such a
    // share out of its list.
    return privileges.hasMember(ustring(caller.user)) ? privileges[ustring(caller.user)].asString().str()
                                                      : std::string();
}

// Exactly as the client reads them: another letter case is no privilege.
bool MayRead(const std::string& privilege)
{
    return privilege == "read-write" || privilege == "read-only";
}

// What a path must be for the request.
enum class Needs { kCurrent, kHistory };

// The share and path a "list" or "list_version" asks for: 0, or the
// error number it is refused with. A listing needs a path that is there
// now; a version list one that ever was.
unsigned CheckPath(const Exchange& ex, const AccountBook& accounts, const ChangeLog& changes, Needs needs,
                   uint64_t& view_id, std::string& path)
{
    Caller caller;
    const unsigned refused = Authenticate(ex, accounts, caller);
    if (refused != 0) {
        return refused;
    }
    const PObject& request = ex.request();
    // Both outputs are filled before the checks that may still refuse the request, so callers may
    // use them only when 0 is returned.
    view_id = request["view_id"].asUInt64();
    path = request["path"].asString().str();
    PObject share;
    // The share must be known to the account book; records in the change log alone do not make a
    // view listable.
    if (!accounts.FindShare(view_id, share)) {
        return SPROTO_ERR_INVALID_VIEW_ID;
    }
    if (!MayRead(PrivilegeOf(caller, share))) {
        return SPROTO_ERR_ACCESS_DENY;
    }
    if (!request["path"].isString()) {
        return SPROTO_ERR_VIEW_INVALID_PATH;
    }
    // One record is enough here, even if it is a removal. A path "/a" whose latest record has
    // is_removed set still gets its version list, while "list" refuses it below.
    if (needs == Needs::kHistory) {
        return changes.History(view_id, path).empty() ? static_cast<unsigned>(SPROTO_ERR_VIEW_INVALID_PATH)
                                                      : 0u;
    }
    PObject record;
    // The root passes without a record of its own. For other paths record is read only after
    // Current found one, which the order of the conditions ensures.
    if (path != "/" && (!changes.Current(view_id, path, record) || record["is_removed"].asBool())) {
        return SPROTO_ERR_VIEW_INVALID_PATH;
    }
    return 0;
}

// Writes the answer as a header and four sections in a fixed order, not as an object. Each write
// happens only while r is still 0, so after the first failure nothing more is written or flushed
// and that error is returned.
int AnswerTestConnection(Exchange& ex)
{
    int r = ex.BeginAnswer();
    if (r != 0) {
        return r;
    }
    const Fault& fault = ex.fault();
    const ServerSettings& settings = ex.settings();
    // Fault::kKeep leaves the normal code in place. A forced one is cut to the single byte the
    // section carries: 300 goes out as 44.
    const auto code =
        static_cast<uint8_t>(fault.test_code == Fault::kKeep ? int64_t{SPROTO_RES_OK} : fault.test_code);
    const auto version = static_cast<uint8_t>(
        fault.protocol_version == Fault::kKeep ? settings.protocol_version : fault.protocol_version);
    // A separate flag, not an empty text, marks a forced database id, so an empty id can be forced
    // too.
    const std::string& database = fault.has_database_id ? fault.database_id : settings.database_id;
    Channel& ch = ex.channel();
    r = ProtoWriteHeader(ch, 0, SCMD_TEST_CONN);
    if (r == 0) {
        r = ProtoWriteSection(ch, SPROTO_ID_RES, code);
    }
    if (r == 0) {
        r = ProtoWriteSection(ch, SPROTO_ID_PROTO_VERSION, version);
    }
    if (r == 0) {
        r = ProtoWriteSection(ch, SPROTO_ID_SERIAL_NUMBER, ustring(database));
    }
    if (r == 0) {
        r = ProtoWriteSection(ch, SPROTO_ID_SERVER_ID, ustring(settings.server_id));
    }
    return r == 0 ? ch.FlushWrite(0) : r;
}

// Asks for no credentials and looks at nothing in the request. "server_alias" is present only when
// the settings have one, so a client must cope without it.
int AnswerQueryServerInfo(Exchange& ex)
{
    const ServerSettings& settings = ex.settings();
    PObject reply;
    reply["database_serial"] = ustring(settings.database_id);
    reply["server_id"] = ustring(settings.server_id);
    reply["package_version"] = ex.PackageVersion();
    PObject& bhos = reply["bhos"];
    bhos["major"] = static_cast<Integer>(kBhos[0]);
    bhos["minor"] = static_cast<Integer>(kBhos[1]);
    bhos["build"] = static_cast<Integer>(kBhos[2]);
    bhos["fix"] = static_cast<Integer>(kBhos[3]);
    bhos["unique"] = kBhosUnique;
    if (!settings.alias.empty()) {
        reply["server_alias"] = ustring(settings.alias);
    }
    return ex.Reply(reply);
}

// Which token goes into the reply depends on the request: a renewal gets a fresh one, a login by
// session gets its own token back, and a login by password gets a new one unless it is a dry run.
int AnswerAuth(Exchange& ex, AccountBook& accounts)
{
    Caller caller;
    const unsigned refused = Authenticate(ex, accounts, caller);
    if (refused != 0) {
        return ex.Reply(Exchange::ErrorReply(refused));
    }
    const PObject& request = ex.request();
    PObject reply;
    // Makes the reply a map from the start, so a dry run, which adds no member, still answers with
    // an empty map.
    reply.asMap();
    const std::string renew = request["renew_session"].asString().str();
    if (!renew.empty()) {
        std::string user;
        // Only the book is asked, not the --token list: a token from the settings has no user a
        // new one could be issued to.
        if (!accounts.SessionUser(renew, user)) {
            return ex.Reply(Exchange::ErrorReply(SPROTO_ERR_SESSION_MISS));
        }
        reply["session"] = ustring(accounts.IssueSession(user));
    } else if (request.hasMember("session")) {
        reply["session"] = request["session"];
    } else if (!request["dry_run"].asBool()) {
        // Reached only after a login by name and password, so caller.user is sure to hold an
        // account's name.
        reply["session"] = ustring(accounts.IssueSession(caller.user));
    }
    return ex.Reply(reply);
}

int AnswerQueryUserInfo(Exchange& ex, const AccountBook& accounts)
{
    Caller caller;
    const unsigned refused = Authenticate(ex, accounts, caller);
    if (refused != 0) {
        return ex.Reply(Exchange::ErrorReply(refused));
    }
    PObject reply;
    AccountBook::Account account;
    // The ids are left out for a token without an account, and also when the session's user is not
    // in the book; the shares are still listed.
    if (caller.known && accounts.FindAccount(caller.user, account)) {
        reply["uid"] = static_cast<Integer>(account.uid);
        reply["gid"] = static_cast<Integer>(account.gid);
        reply["is_admin_group"] = static_cast<Integer>(account.is_admin ? 1 : 0);
    }
    // Taken before the loop so that "view_list" exists as an empty array when no share is visible.
    // It refers into reply, which must not be replaced while views is in use.
    PObject::array_type& views = reply["view_list"].asArray();
    for (const AccountBook::Share& entry : accounts.Shares()) {
        const std::string privilege = PrivilegeOf(caller, entry.share);
        // Only an empty privilege hides a share. One with a text MayRead would refuse is still
        // listed, with that text as it stands.
        if (privilege.empty()) {
            continue;
        }
        PObject view;
        view["view_id"] = static_cast<Integer>(entry.view_id);
        for (const char* key :
             {"node_id", "name", "is_encryption", "is_mounted", "version", "share_priv_disabled"}) {
            // Optional members are copied only when the share has them. The map of all users'
            // privileges is not among the keys; the caller's own text takes its place below.
            if (entry.share.hasMember(key)) {
                view[key] = entry.share[key];
            }
        }
        view["privilege"] = ustring(privilege);
        views.push_back(std::move(view));
    }
    return ex.Reply(reply);
}

// The reply of "list" and "list_version", built from the records of the
// path once it passed CheckPath.
using PathReply = PObject (*)(const Exchange& ex, const ChangeLog& changes, uint64_t view_id,
                              const std::string& path);

// Runs the checks once for both listing requests. build is called only after they passed, so it
// may rely on view_id and path being valid.
int AnswerPath(Exchange& ex, const AccountBook& accounts, const ChangeLog& changes, Needs needs,
               PathReply build)
{
    uint64_t view_id = 0;
    std::string path;
    const unsigned refused = CheckPath(ex, accounts, changes, needs, view_id, path);
    return ex.Reply(refused != 0 ? Exchange::ErrorReply(refused) : build(ex, changes, view_id, path));
}

PObject ListReply(const Exchange& ex, const ChangeLog& changes, uint64_t view_id, const std::string& path)
{
    const bool dir_only = ex.request()["list_dir_only"].asBool();
    PObject reply;
    PObject::array_type& nodes = reply["node_list"].asArray();
    for (const PObject& record : changes.Children(view_id, path)) {
        const bool is_dir = record["is_dir"].asBool();
        if (dir_only && !is_dir) {
            continue;
        }
        const std::string child = record["path"].asString().str();
        PObject node;
        // A node's id here is the sync id of its record, not the "node_id" a share may carry.
        node["node_id"] = record["sync_id"];
        // Keeps what follows the last slash: in "/docs/a.txt" it is at index 5, so the name starts
        // at 6 and is "a.txt". Without a slash, npos + 1 wraps to 0 and the whole text is kept.
        node["name"] = ustring(child.substr(child.rfind('/') + 1));
        node["is_dir"] = static_cast<Integer>(is_dir ? 1 : 0);
        nodes.push_back(std::move(node));
    }
    return reply;
}

// Needs nothing from the exchange; the unnamed parameter is there to fit PathReply.
PObject VersionReply(const Exchange&, const ChangeLog& changes, uint64_t view_id, const std::string& path)
{
    PObject reply;
    PObject::array_type& items = reply["items"].asArray();
    for (const PObject& record : changes.History(view_id, path)) {
        PObject item;
        for (const char* key : {"sync_id", "path", "is_dir", "file", "mtime", "ctime", "mac_attribute",
                                "exec_bit", "unix_perm", "client_id"}) {
            if (record.hasMember(key)) {
                item[key] = record[key];
            }
        }
        // Written for every version, unlike the members above, and under another name than the
        // record's "is_removed".
        item["is_remove"] = static_cast<Integer>(record["is_removed"].asBool() ? 1 : 0);
        items.push_back(std::move(item));
    }
    return reply;
}

} // namespace

bool SessionAccepted(const ServerSettings& settings, const AccountBook& accounts, const std::string& token)
{
    const std::vector<std::string>& tokens = settings.tokens;
    std::string user;
    // With no tokens configured, any token passes, even an empty one. With a list of just "a", an
    // empty token is refused at once, "a" passes, and "b" passes only if the book issued it. user
    // merely receives SessionUser's output and is not used.
    return tokens.empty() ||
           (!token.empty() && (std::find(tokens.begin(), tokens.end(), token) != tokens.end() ||
                               accounts.SessionUser(token, user)));
}

// The handlers hold references to accounts and changes, so both must outlive the table.
void RegisterAccountHandlers(HandlerTable& table, AccountBook& accounts, const ChangeLog& changes)
{
    // Registered as a request in sections, with nothing to read from it, while the others are
    // actions with a request object.
    table.AddSections(SCMD_TEST_CONN, "test_connection", ReadNothing, AnswerTestConnection);
    table.AddAction(SCMD_QUERY_SERVER_INFO, "query_server_info", AnswerQueryServerInfo);
    table.AddAction(SCMD_AUTH_2, "auth", [&accounts](Exchange& ex) { return AnswerAuth(ex, accounts); });
    table.AddAction(SCMD_LIST_VIEW, "query_user_info",
                    [&accounts](Exchange& ex) { return AnswerQueryUserInfo(ex, accounts); });
    table.AddAction(SCMD_LIST, "list", [&accounts, &changes](Exchange& ex) {
        return AnswerPath(ex, accounts, changes, Needs::kCurrent, ListReply);
    });
    table.AddAction(SCMD_LIST_VERSION, "list_version", [&accounts, &changes](Exchange& ex) {
        return AnswerPath(ex, accounts, changes, Needs::kHistory, VersionReply);
    });
}
