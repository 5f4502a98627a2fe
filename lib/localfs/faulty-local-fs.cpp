/*
 * Parses textual fault rules and consults them before handing a file-system call to the base
 * object. An override asks Decide, directly or through FaultFor; a negative answer is returned in
 * place of the call, while kShortWrite halves the size passed on. The rules and their counters are
 * shared by all threads under m_lock, so calls from different threads use up the same skip and
 * times. Rules are only appended, so the order of adding them is their priority.
 */
#include "lib/localfs/faulty-local-fs.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

struct Name {
    const char* name;
    int value;
};

// The rows stand in the order of Op, because Decide indexes this table with the op's value to get
// its name. A new Op needs its row at the matching position.
const Name kOps[] = {
    {"open", static_cast<int>(FaultyLocalFs::Op::kOpen)},
    {"write", static_cast<int>(FaultyLocalFs::Op::kWrite)},
    {"fsync", static_cast<int>(FaultyLocalFs::Op::kFsync)},
    {"rename", static_cast<int>(FaultyLocalFs::Op::kRename)},
    {"link", static_cast<int>(FaultyLocalFs::Op::kLink)},
    {"mkdir", static_cast<int>(FaultyLocalFs::Op::kMkdir)},
    {"remove", static_cast<int>(FaultyLocalFs::Op::kRemove)},
    {"stat", static_cast<int>(FaultyLocalFs::Op::kStat)},
};

const Name kErrors[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EXDEV", EXDEV}, {"EINVAL", EINVAL}, {"EDQUOT", EDQUOT},
    {"EROFS", EROFS},   {"EACCES", EACCES}, {"EPERM", EPERM}, {"ENOSYS", ENOSYS},
};

template <size_t N>
bool Find(const Name (&names)[N], const std::string& name, int& value)
{
    for (const Name& n : names)
        if (name == n.name) {
            value = n.value;
            return true;
        }
    return false;
}

// At most nine digits are taken, so the largest value is 999999999 and strtoul cannot overflow.
// The digit test also refuses a sign, which strtoul would accept.
bool Count(const std::string& text, size_t& count)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    count = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

} // namespace

bool FaultyLocalFs::ReadRule(const std::string& text, Rule& rule, std::string& error)
{
    // A fault of 0 means none has been given yet, which is tested after the loop. Of several
    // error, short or crash words the last one wins.
    rule = Rule{Op::kOpen, "", 0, false, 0, SIZE_MAX, 0};
    bool has_op = false;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The split is at the first '=', so a path may hold more of them: path=/a=b gives /a=b.
        // Without one the key is the whole word and the value is empty, so a bare "op" is refused.
        const size_t eq = word.find('=');
        const std::string key = word.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
        int number = 0;
        bool ok = true;
        if (key == "op" && (ok = Find(kOps, value, number))) {
            rule.op = static_cast<Op>(number);
            has_op = true;
        } else if (key == "path" && (ok = !value.empty())) {
            rule.path = value;
        } else if (key == "error" && (ok = Find(kErrors, value, number))) {
            // The table holds positive errno values; the negation keeps them apart from the
            // positive kShortWrite and kCrash.
            rule.fault = -number;
        } else if (word == "short") {
            rule.fault = kShortWrite;
        } else if (word == "crash") {
            rule.fault = kCrash;
        } else if (word == "flags=set") {
            rule.flagged_only = true;
        } else if (key == "skip") {
            ok = Count(value, rule.skip);
        } else if (key == "times") {
            ok = Count(value, rule.times);
        } else {
            ok = false;
        }
        if (!ok) {
            error = "cannot read \"" + word + "\" in \"" + text + "\"";
            return false;
        }
    }
    if (!has_op || rule.fault == 0) {
        error = "\"" + text + "\" needs an op and an error, short or crash";
        return false;
    }
    // The overrides that do not write act only on a negative fault, so kShortWrite would be
    // counted there without changing the call.
    if (rule.fault == kShortWrite && rule.op != Op::kWrite) {
        error = "\"" + text + "\": only a write can be short";
        return false;
    }
    return true;
}

bool FaultyLocalFs::AddRules(const std::string& text, std::string& error)
{
    // Rules gather here first, so a bad one later in the text leaves m_rules untouched, and the
    // lock is not held while parsing.
    std::vector<Rule> added;
    size_t start = 0;
    // For "a;b" the pieces start at 0 and 2, then start becomes 4, past the size of 3, and the
    // loop ends. Blank pieces, as after a trailing ';', are passed over.
    while (start <= text.size()) {
        size_t end = text.find_first_of(";\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t") != std::string::npos) {
            Rule rule;
            if (!ReadRule(line, rule, error))
                return false;
            added.push_back(rule);
        }
        start = end + 1;
    }
    MutexLock hold(m_lock);
    m_rules.insert(m_rules.end(), added.begin(), added.end());
    return true;
}

size_t FaultyLocalFs::Injected() const
{
    MutexLock hold(m_lock);
    return m_injected;
}

int FaultyLocalFs::FaultFor(Op op, const std::string& path, unsigned flags)
{
    return Decide(op, path, path, flags);
}

int FaultyLocalFs::Decide(Op op, const std::string& path, const std::string& other, unsigned flags)
{
    int fault = 0;
    Report report = nullptr;
    {
        MutexLock hold(m_lock);
        for (Rule& rule : m_rules) {
            if (rule.op != op || (rule.flagged_only && flags == 0) ||
                (!rule.path.empty() && path.find(rule.path) == std::string::npos &&
                 other.find(rule.path) == std::string::npos))
                continue;
            // With skip=1 and times=2, seen 0 passes, 1 and 2 fail, and at 3 the test 3 - 1 >= 2
            // leaves the call to later rules. Comparing seen with skip first keeps the subtraction
            // from wrapping, and no sum of skip and times can overflow when times is SIZE_MAX.
            if (rule.seen >= rule.skip && rule.seen - rule.skip >= rule.times)
                continue;
            if (rule.seen++ >= rule.skip) {
                ++m_injected;
                fault = rule.fault;
                report = m_report;
            }
            // A call let through by skip stops here too, so later rules neither decide nor count
            // it.
            break;
        }
    }
    if (fault == 0)
        return 0;
    // The lock is released by now, so a report may itself call Injected or SetReport without
    // deadlock.
    if (report)
        report(kOps[static_cast<int>(op)].name, path,
               fault == kCrash        ? "crash"
               : fault == kShortWrite ? "short write"
                                      : std::strerror(-fault));
    // SIGKILL cannot be caught, so no destructor runs and no stdio buffer is flushed, much as in a
    // sudden crash.
    if (fault == kCrash)
        ::kill(::getpid(), SIGKILL);
    return fault;
}

void FaultyLocalFs::SetReport(Report report)
{
    MutexLock hold(m_lock);
    m_report = report;
}

// Counters are not looked at, so a rule that has run out still answers true; Decide then gives 0.
bool FaultyLocalFs::Watches(Op op) const
{
    MutexLock hold(m_lock);
    for (const Rule& rule : m_rules)
        if (rule.op == op)
            return true;
    return false;
}

std::string FaultyLocalFs::PathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link, path, sizeof path);
    // readlink adds no terminating null, so the length comes from n. On failure the empty path
    // matches only rules that name no path.
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

int FaultyLocalFs::Open(const ustring& path, int flags, mode_t mode)
{
    const int fault = FaultFor(Op::kOpen, path.c_str());
    return fault < 0 ? fault : m_base.Open(path, flags, mode);
}

ssize_t FaultyLocalFs::Write(int fd, const void* data, size_t size)
{
    // The descriptor's path is looked up only while a rule may want it.
    const int fault = Watches(Op::kWrite) ? FaultFor(Op::kWrite, PathOf(fd)) : 0;
    if (fault < 0)
        return fault;
    // Half is rounded down, so 5 bytes become 2; a single byte goes whole, since half of it would
    // be 0. The caller sees the base's smaller count as the result.
    return m_base.Write(fd, data, fault == kShortWrite && size > 1 ? size / 2 : size);
}

ssize_t FaultyLocalFs::WriteAt(int fd, const void* data, size_t size, off_t offset)
{
    const int fault = Watches(Op::kWrite) ? FaultFor(Op::kWrite, PathOf(fd)) : 0;
    if (fault < 0)
        return fault;
    return m_base.WriteAt(fd, data, fault == kShortWrite && size > 1 ? size / 2 : size, offset);
}

int FaultyLocalFs::Fsync(int fd)
{
    const int fault = Watches(Op::kFsync) ? FaultFor(Op::kFsync, PathOf(fd)) : 0;
    return fault < 0 ? fault : m_base.Fsync(fd);
}

int FaultyLocalFs::Rename(const ustring& from, const ustring& to, unsigned flags)
{
    // A rule's path names either end: a move into or out of a place.
    const int fault = Decide(Op::kRename, from.c_str(), to.c_str(), flags);
    return fault < 0 ? fault : m_base.Rename(from, to, flags);
}

int FaultyLocalFs::Link(const ustring& from, const ustring& to)
{
    // Only the new name is matched; a rule whose path occurs just in from does not fire.
    const int fault = FaultFor(Op::kLink, to.c_str());
    return fault < 0 ? fault : m_base.Link(from, to);
}

int FaultyLocalFs::Mkdir(const ustring& path, mode_t mode)
{
    const int fault = FaultFor(Op::kMkdir, path.c_str());
    return fault < 0 ? fault : m_base.Mkdir(path, mode);
}

int FaultyLocalFs::Remove(const ustring& path, bool folder)
{
    const int fault = FaultFor(Op::kRemove, path.c_str());
    return fault < 0 ? fault : m_base.Remove(path, folder);
}

int FaultyLocalFs::Lstat(const ustring& path, struct stat& st)
{
    const int fault = FaultFor(Op::kStat, path.c_str());
    return fault < 0 ? fault : m_base.Lstat(path, st);
}
