#pragma once

#include <sys/types.h>

#include <string>
#include <thread>

#include "libquilcat/lib/io/unique-fd.h"
#include "testserver/account-book.h"
#include "testserver/change-log.h"
#include "testserver/content-store.h"
#include "testserver/state-file.h"

// Applies one line of a change journal to the log: a JSON object naming a
// view and one of
//   {"view_id": 7, "change": {"path": "/docs/a.txt", "file": {...}, ...}}
//   {"view_id": 7, "change": {"path": "/a.txt", "content": "bytes", "exec_bit": {"exec_bit": 1}}}
//   {"view_id": 7, "change": {"path": "/b.bin", "content_file": "/abs/file"}}
//   {"view_id": 7, "user": {"is_admin": true, "uid": 1026, "group": [100]}}
//   {"view_id": 7, "profiles": ["<profile file 0>", "<profile file 1>"]}
//   {"view_id": 7, "remove": "/docs"}
//   {"view_id": 7, "rename": {"from": "/docs/a.txt", "to": "/old/a.txt"}}
//   {"view_id": 7, "share": {"name": "docs", "privilege": {"alice": "read-write"}, ...}}
// or, alone, {"manifest": "/abs/path"} or {"account": {"name", "password",
// "uid", "gid", "is_admin"}} (AccountBook). "remove" and "rename" take the path
// with everything below it, as another client's removal or move
// (tree-changes.h); one that is refused applies nothing.
// A change's members are the record's fields and go out as written (its
// "sync_id" is the view's next one). Content given as "content" (the
// text's UTF-8 bytes) or "content_file" (the file's bytes when the line is
// applied) goes into the store, and the record goes out with "is_dir" 0 and
// "file" {"hash": its MD4, "size"} in place of them. "user" sets the named
// attributes (null removes one); "profiles" replaces the view's profiles: a
// text is a profile file's content, any other value a broken profile that
// "get_profile" sends as it is. "manifest" writes the tree of every view to
// that file (tree-manifest.h). JSON numbers must be integers; true and
// false become 1 and 0. Blank lines and lines starting with "#" change
// nothing. 0, or -1 with the reason in error and nothing applied.
int ApplyJournalLine(ChangeLog& log, ContentStore& store, AccountBook& accounts, const std::string& line,
                     std::string& error);

// A journal file a test or the demo appends lines to: applied whole when
// the server starts, then followed, each line applied once its newline has
// been written. The file is only ever appended to. Kept in the log's state,
// each line's changes and the journal's position after it go there as one
// piece, so a server started again on that state goes on after the last
// line it applied, none applied twice.
class ChangeJournal {
public:
    ChangeJournal(ChangeLog& log, ContentStore& store, AccountBook& accounts)
        : m_log(log), m_store(store), m_accounts(accounts)
    {
    }
    ~ChangeJournal() { Stop(); }
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    // Before the state is opened (the log kept in the same one): how far
    // the journal was applied comes back from it ("journal" entries), and
    // Follow goes on from there when it is given the same file.
    void KeepIn(StateFile& state);

    // Applies the file's lines (a missing file is made, empty, 0600) and
    // follows it: 0, or -1 with the reason in error (the file cannot be
    // opened or watched, or a line does not apply: "FILE line N: ...").
    // Lines appended later that do not apply are skipped after a WARNING.
    int Follow(const std::string& path, std::string& error);
    void Stop();

private:
    void Run();
    // Applies the complete lines written since the last call: 0, or -1 with
    // the first failing line's reason when stop_at_error (the lines after it
    // are left unread).
    int ReadNew(bool stop_at_error, std::string& error);

    // How far a journal file was applied, as the state keeps it.
    struct Position {
        bool given = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t offset = 0;
        unsigned long line = 0;
    };

    // The journal's position after the line that ends at offset, as an
    // entry of the state.
    PObject PositionEntry(uint64_t offset) const;

    ChangeLog& m_log;
    ContentStore& m_store;
    AccountBook& m_accounts;
    bool m_kept = false;
    Position m_restored;
    // The followed file's identity.
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    std::string m_path;
    DriftvaleApplication::UniqueFd m_file;
    DriftvaleApplication::UniqueFd m_notify;
    DriftvaleApplication::UniqueFd m_stop;
    off_t m_offset = 0;
    std::string m_partial;
    unsigned long m_line = 0;
    std::thread m_thread;
};
