/*
 * Turns lines of key=value words into fault rules and hands each request the fault of the first
 * rule that fits. Text flows from Load through ParseFaultScript to ParseFaultRule, and the parsers
 * fill a local result that reaches the caller only on success. Requests come in through Take or
 * TakeRequestCut, which both end in TakeFirst; there one hold of m_lock covers the check of the
 * followed file, the search and the countdown of times. Refresh takes no lock itself, so its
 * caller must hold m_lock.
 */
#include "testserver/fault-plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "testserver/server-log.h"

namespace {

// A decimal number, or a hexadecimal one after "0x", within [min, max].
bool ParseNumber(const std::string& text, long long min, long long max, long long& out)
{
    // The sign and the 0x prefix are taken off by hand and the sign is put back at the end:
    // "-0x10" gives digits 1, start 3, value 16 and out -16.
    const bool negative = !text.empty() && text[0] == '-';
    const size_t digits = negative ? 1 : 0;
    const bool hex = text.compare(digits, 2, "0x") == 0 || text.compare(digits, 2, "0X") == 0;
    const size_t start = digits + (hex ? 2 : 0);
    if (start >= text.size()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str() + start, &end, hex ? 16 : 10);
    // strtoll accepts a sign of its own, so without the check at start "--5" would pass as 5.
    // errno catches overflow, and *end anything after the digits, as in "12ms".
    if (errno != 0 || *end != '\0' || text[start] == '-' || text[start] == '+') {
        return false;
    }
    out = negative ? -value : value;
    return out >= min && out <= max;
}

// An empty command or path in the rule matches anything. The command may also be the byte in
// decimal: "14" matches command 14, while "0x0e" is only compared as a name.
bool Matches(const FaultRule& rule, unsigned char command, const std::string& name, const std::string& path)
{
    return (rule.command.empty() || rule.command == name || rule.command == std::to_string(command)) &&
           (rule.path.empty() || rule.path == path);
}

} // namespace

int ParseFaultRule(const std::string& line, FaultRule& rule, std::string& error)
{
    FaultRule parsed;
    std::set<std::string> seen;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == word.size()) {
            error = "\"" + word + "\" is not key=value";
            return -1;
        }
        const std::string key = word.substr(0, eq);
        const std::string value = word.substr(eq + 1);
        if (!seen.insert(key).second) {
            error = "\"" + key + "\" is given twice";
            return -1;
        }
        long long n = 0;
        if (key == "command") {
            parsed.command = value;
            continue;
        }
        if (key == "path") {
            parsed.path = value;
            continue;
        }
        bool ok = false;
        if (key == "keepalive") {
            ok = ParseNumber(value, 0, 100000, n);
            parsed.fault.keepalives = static_cast<unsigned int>(n);
        } else if (key == "delay_ms") {
            ok = ParseNumber(value, 0, 24LL * 3600 * 1000, n);
            parsed.fault.delay_ms = static_cast<unsigned int>(n);
        } else if (key == "pace_ms") {
            ok = ParseNumber(value, 0, 60LL * 1000, n);
            parsed.fault.pace_ms = static_cast<unsigned int>(n);
        } else if (key == "error") {
            // A client error code (ERR_INT to ERR_FILE_TOO_BIG), or a server
            // error number.
            ok = ParseNumber(value, ERR_MAX + 1, 0xFFFF, n) && n != 0;
            parsed.fault.error = static_cast<int>(n);
        } else if (key == "cut_after") {
            ok = ParseNumber(value, 0, LLONG_MAX, n);
            parsed.fault.cut_after = n;
        } else if (key == "cut_request_after") {
            ok = ParseNumber(value, 0, LLONG_MAX, n);
            parsed.fault.cut_request_after = n;
        } else if (key == "status_offset") {
            ok = ParseNumber(value, 0, LLONG_MAX, n);
            parsed.fault.status_offset = n;
        } else if (key == "alive") {
            // "none" is tested first, so n stays 0 and kLeaveOut is stored. The lower bound of 0
            // keeps a script from writing kKeep or kLeaveOut as a number.
            ok = value == "none" || ParseNumber(value, 0, 0xFFFFFFFFLL, n);
            parsed.fault.alive = value == "none" ? Fault::kLeaveOut : n;
        } else if (key == "build") {
            ok = ParseNumber(value, 0, 0xFFFFFFFFLL, n);
            parsed.fault.build = n;
        } else if (key == "test_code" || key == "protocol_version") {
            ok = ParseNumber(value, 0, 255, n);
            (key == "test_code" ? parsed.fault.test_code : parsed.fault.protocol_version) = n;
        } else if (key == "database_id") {
            ok = true;
            parsed.fault.has_database_id = true;
            parsed.fault.database_id = value;
        } else if (key == "reason") {
            ok = true;
            parsed.fault.reason = value;
        } else if (key == "drop") {
            std::istringstream names(value);
            std::string name;
            // getline yields no empty last piece for "a,", so a comma at the end has to be refused
            // here; "a,,b" fails in the loop on its empty middle name.
            ok = value.back() != ',';
            while (ok && std::getline(names, name, ',')) {
                ok = !name.empty();
                parsed.fault.drop.push_back(name);
            }
        } else if (key == "corrupt") {
            ok = ParseNumber(value, 0, 1, n);
            parsed.fault.corrupt = n == 1;
        } else if (key == "times") {
            // From 1 up, so a parsed rule reaches 0 only by being used up, and has kAlways only
            // when times is left out.
            ok = ParseNumber(value, 1, INT_MAX, n);
            parsed.times = static_cast<int>(n);
        } else {
            error = "unknown key \"" + key + "\"";
            return -1;
        }
        if (!ok) {
            error = "bad value \"" + value + "\" for " + key;
            return -1;
        }
    }
    rule = parsed;
    return 0;
}

int ParseFaultScript(const std::string& text, std::vector<FaultRule>& rules, std::string& error)
{
    std::vector<FaultRule> parsed;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // A CRLF line still ends in "\r" after getline. It counts as blank here, and the word
        // splitting in ParseFaultRule skips it as white space.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        FaultRule rule;
        std::string why;
        if (ParseFaultRule(line, rule, why) != 0) {
            error = "line " + std::to_string(number) + ": " + why;
            return -1;
        }
        parsed.push_back(rule);
    }
    rules.swap(parsed);
    return 0;
}

bool FaultPlan::FileStamp::operator==(const FileStamp& o) const
{
    return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
}

FaultPlan::FileStamp FaultPlan::Stamp(const std::string& path)
{
    FileStamp stamp;
    struct stat st {};
    // When stat fails the stamp keeps its defaults, so two stamps of a missing file are equal and
    // Refresh reports the loss once.
    if (::stat(path.c_str(), &st) == 0) {
        stamp.present = true;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
        stamp.size = st.st_size;
        stamp.mtime = st.st_mtim;
    }
    return stamp;
}

int FaultPlan::Load(const std::string& path, std::vector<FaultRule>& rules, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return -1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return -1;
    }
    std::string why;
    if (ParseFaultScript(text.str(), rules, why) != 0) {
        error = path + ": " + why;
        return -1;
    }
    return 0;
}

void FaultPlan::Add(const FaultRule& rule)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_rules.push_back(rule);
}

void FaultPlan::Clear()
{
    // The followed path and its stamp stay, so a later change to the script fills the plan again.
    const std::lock_guard<std::mutex> hold(m_lock);
    m_rules.clear();
}

int FaultPlan::Follow(const std::string& path, std::string& error)
{
    // Taken before the file is read: a change made in between then differs from m_stamp, and the
    // next request reads the file again. A stamp taken afterwards would hide that change.
    const FileStamp stamp = Stamp(path);
    std::vector<FaultRule> rules;
    if (Load(path, rules, error) != 0) {
        return -1;
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    m_rules.swap(rules);
    m_script = path;
    m_stamp = stamp;
    return 0;
}

void FaultPlan::Refresh()
{
    if (m_script.empty()) {
        return;
    }
    const FileStamp stamp = Stamp(m_script);
    if (stamp == m_stamp) {
        return;
    }
    // Stored before the outcome is known, so a script that does not parse is read and warned about
    // once per change, not at every request.
    m_stamp = stamp;
    if (!stamp.present) {
        LOG_NOTE(kServerLog, "fault script %s is gone: no faults from now on", m_script.c_str());
        m_rules.clear();
        return;
    }
    std::vector<FaultRule> rules;
    std::string error;
    if (Load(m_script, rules, error) != 0) {
        LOG_WARNING(kServerLog, "fault script not reloaded, the rules stay as they were: %s", error.c_str());
        return;
    }
    LOG_NOTE(kServerLog, "fault script %s reloaded: %zu rules", m_script.c_str(), rules.size());
    // The new rules start with their full times, and rules put in by Add are gone.
    m_rules.swap(rules);
}

Fault FaultPlan::Take(unsigned char command, const std::string& name, const std::string& path)
{
    Fault fault;
    TakeFirst(command, name, path, false, fault);
    return fault;
}

bool FaultPlan::TakeRequestCut(unsigned char command, const std::string& name, Fault& fault)
{
    return TakeFirst(command, name, std::string(), true, fault);
}

bool FaultPlan::TakeFirst(unsigned char command, const std::string& name, const std::string& path,
                          bool request_cut, Fault& fault)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    Refresh();
    for (FaultRule& rule : m_rules) {
        const bool cuts_request = rule.fault.cut_request_after != Fault::kNoCut;
        // A used-up rule is passed over so that later rules get their turn. A rule with
        // cut_request_after is seen by TakeRequestCut alone, whatever other faults it names.
        if (rule.times == 0 || cuts_request != request_cut || (request_cut && !rule.path.empty()) ||
            !Matches(rule, command, name, path)) {
            continue;
        }
        // kAlways is negative and is left alone. With times=2 the count goes 2, 1, 0, and the
        // third matching request moves on to the next rule.
        if (rule.times > 0) {
            --rule.times;
        }
        fault = rule.fault;
        return true;
    }
    return false;
}
