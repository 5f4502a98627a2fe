#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/log/logger.h"
#include "tests/support/server-tree.h"
#include "tests/support/temp-dir.h"

class PObject;
class TestClient;
enum class CommandResult;

namespace dvtest {

class DesktopClientDriver;
class ServerProcess;

// Which copy of the folder a mutation changes: the local sync folder, or
// the server's tree through its change journal.
enum class Side { Local, Server };

const char* SideName(Side side);

// One mutation of a scenario table's row, for SyncScenario::Apply:
//     {Op::kWrite, Side::Server, "/a.txt", "bytes"}
//     {Op::kRename, Side::Local, "/dir", "/other"}
//     {Op::kTruncate, Side::Local, "/big", "", 1 << 30}
struct Step {
    enum class Op { kWrite, kAppend, kTruncate, kExec, kNoExec, kRename, kRemove, kMkdir };
    Op op;
    Side side;
    std::string path;
    // The bytes of kWrite and kAppend; the new path of kRename.
    std::string arg = "";
    // The size of kTruncate.
    uint64_t size = 0;
};
using Op = Step::Op;

struct ScenarioOptions {
    // Who plays the desktop client towards the daemon: TestClient in
    // process, or driftvale-ui itself from an install root of its own, with
    // the server linked by the tooling as the set-up wizard would (its
    // daemon takes its default worker count and the install root's level
    // file; one sync task, whose id is 1; no daemon_user; keep keeps the
    // scenario's folders but not the install root), or linked by a person's
    // first run through its windows (kWindows: quick setup, so the share is
    // "home" and the sync folder ~/Driftvale of the install root's home,
    // made by the wizard).
    enum class Driver { kTestClient, kDesktopClient, kWindows };
    Driver driver = Driver::kTestClient;
    unsigned workers = 3;
    uint64_t session_id = 1;
    uint64_t view_id = 1;
    // Where the scenario's folders go ("" : $TMPDIR); a small tmpfs for the
    // disk-full cases.
    std::string base;
    // Extra options of driftvale-testserver ("--batch", "10", ...).
    std::vector<std::string> server_args;
    // The longest one Settle may wait.
    int settle_limit_ms = 120000;
    // Called about once a second while Settle waits, with the daemon's
    // "get_status" in words (DescribeStatus): for the demo's progress.
    std::function<void(const std::string& status)> progress;
    // The user the daemon (and the desktop client playing towards it) runs
    // as: "" the test's own; a name such as "nobody" (root only) owns the
    // home and sync folders, so that file modes stop the daemon as they
    // stop any user. The test's own local writes stay the test's.
    std::string daemon_user;
    // The most detailed level the daemon logs at: the tests read its
    // account of what it did; the demo wants warnings only.
    Logger::Level log_level = Logger::L_DEBUG;
    // Keeps the scenario's folders (sync folder, home, server) at the end,
    // renamed to end in "-kept", for a look; DV_SCENARIO_KEEP=1 keeps those
    // of a failed scenario.
    bool keep = false;
    // Faults of the daemon's local disk, as FaultyLocalFs's rules
    // ("op=rename path=/docs/ error=EXDEV; op=fsync path=.db error=EIO
    // times=3"), for every start of the daemon; SetLocalFaults changes them
    // for the next start. No root needed. Driver::kTestClient only.
    std::string local_faults;
    // Driver::kDesktopClient: extra NAME=value settings of driftvale-ui
    // ("DV_MODEL_CLOCK_RATE=10" for its 30 s rules to pass in 3 s).
    std::vector<std::string> ui_env;
    // Driver::kWindows: a folder for a screenshot of each step of the
    // journey, and what gets each line the journey prints.
    std::string shots;
    std::function<void(const std::string& line)> journey_progress;
};

// One line of the server's request log.
struct LoggedRequest {
    std::string name; // the action ("download", "upload", "pull_event", ...)
    uint64_t conn = 0;
    int64_t ms = 0;
    bool tls = false;
    // The bytes of file content the request carried (its binaries).
    uint64_t content_bytes = 0;
    // The bytes of file content the answer of a download sent, a cut
    // answer's included.
    uint64_t sent_bytes = 0;
    std::string line; // the whole line, secrets masked
};

struct CompareOptions {
    bool mtimes = false;
    // The event database's rows of existing paths agree with the trees:
    // the same paths and kinds, the files' sizes, digests and exec bits,
    // and the server's sync ids.
    bool event_rows = true;
    // Paths left out of the comparison with everything below them (a
    // folder that selective sync excludes).
    std::vector<std::string> exclude;
};

// A two-sided sync scenario with real parts only: a temporary sync folder,
// the driftvale-testserver process (TLS with a fixed certificate, a content
// store, a change journal, a request log and a fault script) and
// driftvale-daemon driven through TestClient as the desktop client would.
//
//     dvtest::SyncScenario s;
//     ASSERT_TRUE(s.Start());
//     s.Write(Side::Server, "/docs/a.txt", "hello");
//     s.Write(Side::Local, "/b.txt", "local");
//     ASSERT_TRUE(s.Settle());
//     EXPECT_TRUE(s.ExpectEqual());
//
// Every check adds its own gtest failure, with the differing paths and the
// daemon's state, and returns false. Used by one thread.
class SyncScenario {
public:
    explicit SyncScenario(ScenarioOptions options = {});
    ~SyncScenario();
    SyncScenario(const SyncScenario&) = delete;
    SyncScenario& operator=(const SyncScenario&) = delete;

    // Starts the server (unless it runs) and the daemon: login, link,
    // add_session, resume. The sync folder may already hold files, the
    // journal changes (Write etc. before Start).
    bool Start();

    // Mutations. A path starts with "/" and names the same item on both
    // sides. Local ones act on the folder as a user's program would;
    // server ones append change records to the journal (parent folders the
    // server lacks are made first; a folder's removal or rename removes or
    // moves everything below it).
    void Write(Side side, const std::string& path, const std::string& bytes);
    // Writes the file at path from the content of a local file (large or
    // sparse content without holding it in memory).
    void WriteFrom(Side side, const std::string& path, const std::string& source);
    // A local file that appears whole, as a program that writes a temporary
    // file and renames it makes one: however slowly the copy goes, the
    // daemon never meets it half-written.
    void MoveIn(const std::string& path, const std::string& source);
    void Append(Side side, const std::string& path, const std::string& bytes);
    // Cuts or extends (with a hole) to size; makes the file when missing.
    void Truncate(Side side, const std::string& path, uint64_t size);
    void SetExec(Side side, const std::string& path, bool exec = true);
    void SetMtime(Side side, const std::string& path, int64_t mtime);
    void Rename(Side side, const std::string& from, const std::string& to);
    // Removes a file or a folder with everything below it.
    void Remove(Side side, const std::string& path);
    void Mkdir(Side side, const std::string& path);
    void Apply(const Step& step);
    void Apply(const std::vector<Step>& steps);

    // Waits (options.settle_limit_ms at most) until the daemon says it has
    // nothing left to do and has pulled all the server has: "get_status"
    // settled (every session "uptodate": nothing of it waiting, retrying or
    // running, no change held by its detector, its rows committed; no
    // worker busy), and the
    // sync id the daemon recorded as pulled reached the server's newest,
    // read once the server applied every journal line written. A failure
    // says what was still pending.
    bool Settle();
    bool Settle(int limit_ms);

    // Compares the local folder (without the daemon's working folder) with
    // the server's tree: paths, kinds, sizes, digests, exec bits, mtimes
    // when asked, and the event database's rows.
    bool ExpectEqual(const CompareOptions& options = {});

    Tree LocalTree() const;
    // The server's current tree of the view, read through a manifest.
    Tree ServerTree();
    // Polls until done holds for the server's tree and the local tree has
    // as many paths, two minutes at most (then a gtest failure). For an old
    // server, which the daemon pulls every few seconds instead of holding a
    // long poll: its requests never fall quiet for Settle.
    bool WaitForServer(const std::function<bool(const Tree&)>& done);
    // The bytes of a local file, or of the server's current version.
    std::string LocalBytes(const std::string& path) const;
    std::string ServerBytes(const std::string& path);

    // The request log so far, in order.
    std::vector<LoggedRequest> Requests() const;
    // The requests of that name in the log from index from on.
    std::vector<LoggedRequest> Requests(const std::string& name, size_t from = 0) const;

    // The fault script's rules, one per element ("command=download
    // cut_after=1000 times=1"), replacing the earlier ones; none clears it.
    void SetFaults(const std::vector<std::string>& rules);
    // The daemon's local faults from its next start (ScenarioOptions::
    // local_faults); "" for none.
    void SetLocalFaults(const std::string& rules) { m_local_faults = rules; }

    // Replaces the session's black list with this filter file's text (""
    // for none) and has the daemon reload its filters ("reload_session").
    bool SetBlackList(const std::string& filter_text);

    // "stop", and the daemon's exit status (0 when it ended as asked).
    int StopDaemon();
    // SIGKILL, as a crash; waits for the daemon to be gone.
    void KillDaemon();
    // A new daemon on the same home folder, databases and sync folder;
    // "add_session" carries sync_mode as "sync_mode" when given.
    bool StartDaemon(std::optional<bool> sync_mode = std::nullopt);
    bool DaemonRunning() const;
    // Stops (SIGTERM) or kills (SIGKILL) the server; StartServer starts it
    // again on the same port with the same store and journal.
    void StopServer(bool kill = false);
    bool StartServer();
    // For the next StartServer: another certificate (PEM files), as a
    // server whose certificate changes under the pin.
    void SetServerCertificate(const std::string& cert, const std::string& key);

    // Overflows the daemon's kernel change queue, as a burst of changes
    // faster than its detector reads does: the daemon is stopped (SIGSTOP),
    // more attribute changes than the queue holds
    // (/proc/sys/fs/inotify/max_queued_events, only read) are made on its
    // working folder, whose changes it ignores, then while_full runs, whose
    // changes the full queue drops, and the daemon goes on (SIGCONT).
    // Returns once the daemon has logged the overflow, which makes it
    // rescan every session; false with a failure otherwise.
    bool OverflowChangeQueue(const std::function<void()>& while_full = {});

    // The paths of the scenario.
    const std::string& folder() const { return m_folder; }
    const std::string& home() const { return m_home; }
    std::string EventDbPath() const;
    // The paths of the uploads the daemon recorded as in flight, read from
    // its event database as another program would; empty also when the
    // database cannot be read (error says why).
    std::vector<std::string> UploadsInFlight(std::string* error = nullptr) const;
    std::string DaemonLog() const;
    // The daemon's log with its rotated copies, oldest first.
    std::string DaemonLogText() const;
    std::string StorePath() const { return m_server_dir + "/store"; }
    std::string JournalPath() const { return m_server_dir + "/changes"; }
    std::string RequestLogPath() const { return m_server_dir + "/requests"; }
    int server_port() const { return m_port; }
    TestClient* client() { return m_client.get(); }
    // The desktop client of Driver::kDesktopClient, else null.
    DesktopClientDriver* desktop_client() { return m_ui.get(); }
    // What a failure message needs: the last status, the last requests and
    // the tail of the daemon's log.
    std::string Describe() const;

private:
    // Gives the home and sync folders to the user the daemon runs as.
    void HandOver(const std::string& user);
    std::string Local(const std::string& path) const;
    void AppendJournal(const std::string& json_line);
    // One change record of a file with the bytes of content_file; exec and
    // mtime default to the path's exec bit and now.
    void ServerFile(const std::string& path, const std::string& content_file, const bool* exec,
                    const int64_t* mtime);
    void ServerFolder(const std::string& path, int64_t mtime);
    void ServerParents(const std::string& path);
    void ServerRemoveTree(const std::string& path);
    Tree& ServerView();
    std::string ServerContentFile(const TreeEntry& entry) const;
    std::string NewBlob();
    // The tree of the view; newest (when given) rises to the highest sync id
    // in it.
    bool ReadManifest(Tree& tree, std::string& error, uint64_t* newest = nullptr);
    // The sync id the daemon recorded as pulled: 0, or -1.
    static int ReadRecordedSyncId(const std::string& event_db, uint64_t& sync_id);
    // What keeps Settle waiting, in words, given a "get_status" reply; ""
    // when nothing does.
    std::string Pending(const PObject& status);
    // The daemon's requests through whichever client drives it.
    bool HasClient() const { return m_client || m_ui; }
    CommandResult DaemonCommand(const PObject& request, PObject& reply);
    int DaemonStatus(PObject& reply);

    const ScenarioOptions m_options;
    std::string m_local_faults = m_options.local_faults;
    TempDir m_root;
    std::string m_folder;
    std::string m_home;
    std::string m_server_dir;
    std::unique_ptr<ServerProcess> m_server;
    int m_port = 0;
    std::string m_cert;
    std::string m_key;
    // The signature the first login saw, pinned for every later daemon.
    std::string m_pin;
    // driftvale-ui has linked the server through its windows.
    bool m_journey_done = false;
    std::unique_ptr<TestClient> m_client;
    std::unique_ptr<DesktopClientDriver> m_ui;
    // The server's tree as the harness last read it, with its own changes
    // since; dropped by Settle.
    std::unique_ptr<Tree> m_server_view;
    // Blob files of server writes, by digest, for appends before a settle.
    std::map<std::string, std::string> m_blobs;
    unsigned m_next_blob = 0;
    unsigned m_next_manifest = 0;
    std::string m_last_status;
    // The ids of options.daemon_user; -1 for the test's own.
    uid_t m_user_uid = static_cast<uid_t>(-1);
    gid_t m_user_gid = static_cast<gid_t>(-1);
};

} // namespace dvtest
