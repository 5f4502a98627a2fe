/*
 * Builds a conflict name from a path, a client, a time and a reason, then tries it with rising
 * counters until the no-replace rename stops answering that it is taken. The public functions
 * share RenameToConflictName, which also turns -errno into the codes callers see, and each outcome
 * is logged. The clock and the rename operation sit in process-wide atomics that are loaded at
 * each use, so a replacement takes effect without any other set-up.
 */
#include "lib/conflict/conflict-rename.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "lib/conflict/no-replace-rename.h"
#include "lib/log/logger.h"

namespace {

const char* const kComp = "conflict_rename_debug";
constexpr int kMaxCounter = 100;
constexpr size_t kMaxSuffix = 1023;

std::atomic<ConflictClock> g_clock{nullptr};
std::atomic<ConflictRenameOp> g_rename{nullptr};

// The local time as "%b-%d-%H%M%S-%Y" in the C locale, written out by hand
// because strftime would follow the user's locale for the month.
std::string TimeText(time_t t)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm = {};
    // A time that cannot be converted leaves all fields zero, which gives "Jan-00-000000-1900"
    // rather than an error.
    if (!::localtime_r(&t, &tm))
        tm = {};
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%s-%02d-%02d%02d%02d-%d", kMonths[tm.tm_mon % 12], tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return buf;
}

// Cuts s to at most n bytes without splitting a UTF-8 character.
void CutUtf8(std::string& s, size_t n)
{
    if (s.size() <= n)
        return;
    // s[n] is the first byte to be dropped. While it is a continuation byte the cut would fall
    // inside a character, so the cut moves back to that character's lead byte. "a\xC3\xA9" cut at
    // 2 steps back to 1 and keeps "a".
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    s.resize(n);
}

// The parts of every conflict name of one path: stem + suffix [+ counter] + extension.
class ConflictName {
public:
    ConflictName(const ustring& path, const ustring& client_name, const ustring& reason)
    {
        // The time is read once here, so every counter tried for one move carries the same time
        // stamp.
        const ConflictClock clock = g_clock.load();
        std::string suffix =
            "_" + client_name.str() + "_" + TimeText(clock ? clock() : ::time(nullptr)) + "_" + reason.str();
        // The reason comes last in the suffix, so an overlong suffix loses the end of the reason
        // first.
        CutUtf8(suffix, kMaxSuffix);
        m_suffix = suffix;

        const size_t sep = path.find_last_of("/\\");
        const size_t dot = path.rfind('.');
        // The dot must lie after the last separator and have something behind it. "/d/a.tar.gz"
        // splits into "/d/a.tar" and ".gz", while "/d.x/a" and "/d/a." have no extension and take
        // the suffix at their end.
        if (sep != ustring::npos && dot != ustring::npos && dot > sep && dot + 1 < path.length()) {
            m_stem = path.substr(0, dot);
            m_extension = path.substr(dot);
        } else {
            m_stem = path;
        }
    }

    // counter 0 is the plain name.
    ustring Candidate(int counter) const
    {
        ustring name = m_stem + m_suffix;
        if (counter > 0)
            name += "_" + std::to_string(counter);
        return name + m_extension;
    }

private:
    ustring m_stem;
    ustring m_suffix;
    ustring m_extension;
};

int Rename(const ustring& from, const ustring& to)
{
    const ConflictRenameOp op = g_rename.load();
    return op ? op(from, to) : RenameNoReplace(from, to);
}

int FsCode(int neg_errno)
{
    switch (neg_errno) {
    case -ENOENT:
        return -2;
    case -ENAMETOOLONG:
        return -100;
    default:
        return -3;
    }
}

// Moves from to the first free conflict name; target is the name used, or
// empty when every one was taken.
int RenameToConflictName(const ustring& from, const ConflictName& name, ustring& target)
{
    // Cleared before the empty test because WhiteSpaceConflictRename passes in a path that already
    // holds its first choice.
    target.clear();
    if (from.empty())
        return -1;
    for (int counter = 0; counter <= kMaxCounter; ++counter) {
        const ustring candidate = name.Candidate(counter);
        const int r = Rename(from, candidate);
        // Only a taken name is worth another counter. Any other error ends the loop, with target
        // set to the name that failed so that the log can show it.
        if (r != -EEXIST) {
            target = candidate;
            return r == 0 ? 0 : FsCode(r);
        }
    }
    return -1;
}

} // namespace

int ConflictRename(const ustring& old_path, const ustring& client_name, const ustring& reason)
{
    ustring new_path;
    return ConflictRenameAs(old_path, old_path, client_name, reason, new_path);
}

int ConflictRenameAs(const ustring& old_path, const ustring& named_after, const ustring& client_name,
                     const ustring& reason, ustring& new_path)
{
    const int r = RenameToConflictName(old_path, ConflictName(named_after, client_name, reason), new_path);
    if (r == 0)
        LOG_INFO(kComp, "ConflictRename from [%s] to [%s], reason = [%s].", old_path.c_str(),
                 new_path.c_str(), reason.c_str());
    else
        LOG_ERROR(kComp, "ConflictRename failed. From:[%s] To:[%s] err = [%d]", old_path.c_str(),
                  new_path.c_str(), r);
    return r;
}

int WhiteSpaceConflictRename(const ustring& fullpath, const ustring& basename, const ustring& clientname)
{
    const size_t slash = fullpath.rfind('/');
    ustring trimmed = basename;
    trimmed.rtrim(" ");
    const ustring tmp_fullpath =
        (slash == ustring::npos ? ustring() : fullpath.substr(0, slash)) + "/" + trimmed;

    ustring new_path = tmp_fullpath;
    int r = fullpath.empty() ? -1 : Rename(fullpath, tmp_fullpath);
    // Any failure of the plain rename leads here, not just a taken name. The raw -errno is
    // overwritten, so callers get only the mapped codes.
    if (r != 0)
        r = RenameToConflictName(fullpath, ConflictName(tmp_fullpath, clientname, "WhiteSpaceConflict"),
                                 new_path);
    if (r == 0)
        LOG_INFO(kComp, "WhiteSpaceConflictRename from [%s] to [%s].", fullpath.c_str(), new_path.c_str());
    else
        LOG_ERROR(kComp, "WhiteSpaceConflictRename failed. From:[%s] To:[%s] err=[%d]", fullpath.c_str(),
                  new_path.c_str(), r);
    return r;
}

void SetConflictClock(ConflictClock clock)
{
    g_clock.store(clock);
}

void SetConflictRenameOp(ConflictRenameOp op)
{
    g_rename.store(op);
}
