#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/ui-protocol/driftvale.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/temp-dir.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace dvtest {

// The accounts and shares most tests log in with: alice has three shares
// (one without a node id, one whose privilege text has other letter case),
// bob one of his own, and view 9 has a few files and folders.
inline const char* const kAccountsJournal =
    R"({"account": {"name": "alice", "password": "pa55-w0rd", "uid": 1026, "gid": 100, "is_admin": 1}}
{"account": {"name": "bob", "password": "bobs-secret", "uid": 1027, "gid": 101}}
{"view_id": 9, "share": {"name": "docs", "node_id": 90, "privilege": {"alice": "read-write", "bob": "none"}, "is_mounted": 1, "version": 3}}
{"view_id": 11, "share": {"name": "photos", "privilege": {"alice": "read-only"}, "is_encryption": 1, "share_priv_disabled": 1}}
{"view_id": 12, "share": {"name": "odd", "privilege": {"alice": "Read-Write"}}}
{"view_id": 13, "share": {"name": "bobs", "privilege": {"bob": "read-write"}}}
{"view_id": 9, "change": {"path": "/a.txt", "content": "one", "mtime": {"mtime": 1700000001}, "ctime": 1690000000, "client_id": "pc-1", "unix_perm": {"uid": 1026, "gid": 100}, "mac_attribute": {"hash": "m1", "size": 5}}}
{"view_id": 9, "change": {"path": "/sub", "is_dir": 1}}
{"view_id": 9, "change": {"path": "/sub/inner.txt", "content": "inner"}}
{"view_id": 9, "change": {"path": "/zdir", "is_dir": 1}}
{"view_id": 9, "change": {"path": "/a.txt", "content": "two", "exec_bit": {"exec_bit": 1}, "mtime": {"mtime": 1700000002}, "client_id": "pc-2"}}
{"view_id": 9, "change": {"path": "/a.txt", "is_removed": 1, "client_id": "pc-3"}}
)";

constexpr char kAlice[] = "alice";
constexpr char kAlicePassword[] = "pa55-w0rd";

// The real driftvale-testserver with a journal, a fault script and a
// request log of its own, presenting the given certificate.
class UiServer {
public:
    explicit UiServer(const std::string& cert, const std::string& key, std::vector<std::string> extra = {},
                      const std::string& journal = kAccountsJournal, const std::string& script = "")
        : m_journal(Written(m_dir / "journal", journal)), m_script(Written(m_dir / "script", script)),
          m_process(Options(cert, key, std::move(extra)))
    {
    }

    int port() const { return m_process.port(); }
    std::string Stderr() const { return m_process.Stderr(); }
    std::vector<std::string> Requests() const { return Lines(ReadFile(m_dir / "requests")); }
    void Script(const std::string& text) const { ReplaceFile(m_dir / "script", text); }
    // Appends journal lines, which the server follows while it runs.
    void Journal(const std::string& lines) const
    {
        std::ofstream(m_journal, std::ios::app) << lines << std::flush;
    }

private:
    static std::string Written(const std::string& path, const std::string& text)
    {
        WriteFile(path, text);
        return path;
    }

    std::vector<std::string> Options(const std::string& cert, const std::string& key,
                                     std::vector<std::string> extra) const
    {
        std::vector<std::string> options = {"--cert",        cert,
                                            "--key",         key,
                                            "--changes",     m_journal,
                                            "--script",      m_script,
                                            "--request-log", m_dir / "requests"};
        options.insert(options.end(), extra.begin(), extra.end());
        return options;
    }

    TempDir m_dir;
    const std::string m_journal;
    const std::string m_script;
    ServerProcess m_process;
};

// The request log line of the request named name; empty when none.
inline std::string LineOf(const std::vector<std::string>& lines, const std::string& name)
{
    for (const std::string& line : lines) {
        if (line.find(" name=" + name + " ") != std::string::npos) {
            return line;
        }
    }
    return std::string();
}

// The names of the requests in the log, in order, those that only set up
// TLS ("encrypt_channel") left out.
inline std::vector<std::string> RequestNames(const std::vector<std::string>& lines)
{
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        const size_t at = line.find(" name=");
        if (at == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(at + 6, line.find(' ', at + 6) - at - 6);
        if (name != "encrypt_channel") {
            names.push_back(name);
        }
    }
    return names;
}

// A client of the server at 127.0.0.1 that verifies its certificate
// through the test CA for localhost.
inline void Aim(Driftvale& client, int port, const std::string& host = "127.0.0.1")
{
    Channel::SetVerifyCAPath(TestCertificates::Get().ca());
    client.SetServer(host, static_cast<unsigned>(port));
    client.SetTimeout(kClientTimeout);
    client.SetSSL(true, true, "localhost", "");
}

} // namespace dvtest
