#pragma once

#include <cstdint>
#include <set>

#include <QString>

#include "filter/dv-filter.h"
#include "lib/filterlist/black-list2.h"
#include "ustring/ustring.h"

// What the selective-sync dialog shows of a session's black list and lets
// the user change; every other rule of the filter is the user's own and is
// never touched.
struct FilterChoices {
    std::set<ustring> excluded_folders; // [Common] black_dir_prefix, "/a/b"
    bool sync_dot_names = true;         // false: [Common] black_prefix "."
    uint64_t max_file_size_mb = 0;      // [File] max_size, whole MB; 0 no limit
    std::set<QString> patterns;         // [File] names, extensions, prefixes, suffixes, globs
};

// The choices a filter holds: an extension e shows as "*." + e, a prefix p
// as p + "*", a suffix s as "*" + s, names and globs as they are.
FilterChoices ReadChoices(const Filter& filter);
// Changes filter by what the user changed from before to after, so that a
// rule the dialog does not show, or one another writer added meanwhile,
// stays. 0, or -1 when a rule cannot be inserted (an empty text, memory).
int ApplyChoices(Filter* filter, const FilterChoices& before, const FilterChoices& after);

// A session's "blacklist.filter" as the selective-sync dialog reads and
// replaces it. The file is shared with the file manager, which rewrites it
// when the user stops or resumes a folder there: a save applies the
// dialog's changes onto the file as it is at that moment, never onto the
// copy read when the dialog opened.
class SessionFilterFile {
public:
    enum Error {
        kUnreadable = -1,  // missing or not readable
        kNotAFile = -2,    // a link, a folder or a device: never followed
        kTooLarge = -3,    // larger than any filter a user writes
        kMalformed = -4,   // not in the filter language
        kWriteFailed = -5, // the conf folder or the file could not be written
    };
    static constexpr long long kMaxFileBytes = 1 << 20;

    // root holds "Driftvale.app" and "data".
    SessionFilterFile(const QString& root, uint64_t session_id);

    // The per-user install root of the running program.
    static QString InstallRoot();
    QString sessionFilterPath() const;
    QString defaultFilterPath() const;
    QString globalFilterPath() const;

    // Reads one filter file into list; 0 or an Error.
    static int Read(const QString& path, BlackList2& list);

    // The session's filter, or the package default when the session has
    // none yet, into loaded(); 0 or an Error.
    int Load();
    BlackList2& loaded() { return m_loaded; }

    // Applies the change from what Load read to after onto the session's
    // file as it is now (the loaded filter when there is no file yet) and
    // replaces the file atomically; a file that has turned into something
    // unreadable is left alone. 0 or an Error.
    int Save(const FilterChoices& after);

private:
    int CreateConfFolder() const;

    QString m_root;
    uint64_t m_session_id;
    BlackList2 m_loaded;
};
