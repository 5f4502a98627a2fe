/*
 * Turns an ACL's text into a sorted vector of entries and back. set() resets the rule and pulls
 * the numbers through NumberReader in a fixed order: version, arch_bit, entry count, then six
 * numbers per entry. get() writes that same order back, but only for entries of level 0. set() and
 * addACE() both sort after adding, so readers of the vector meet deny entries first. toString() is
 * a separate dump of all entries that set() cannot read.
 */
#include "acl/acl-rule.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <tuple>

namespace ACL_API {

namespace {

// Reads the blank-separated numbers of an ACL text one at a time; after the
// first one that is missing or malformed every read fails.
class NumberReader {
public:
    explicit NumberReader(std::string_view text) : m_text(text) {}

    template <typename T>
    bool next(T& value)
    {
        if (m_failed)
            return false;
        while (m_pos < m_text.size() && IsBlank(m_text[m_pos]))
            ++m_pos;
        const char* const begin = m_text.data() + m_pos;
        const char* const end = m_text.data() + m_text.size();
        // Parsed into a local, so that value keeps its old content when the read fails; set()
        // relies on this to leave version at -1 for an empty text.
        T parsed{};
        const auto [stop, ec] = std::from_chars(begin, end, parsed);
        // from_chars stops quietly at the first character it cannot use: "12x" gives 12 with stop
        // at the x, and the blank test turns that into a failure. Numbers too large for T, a minus
        // sign for an unsigned T and an exhausted text fail through ec.
        if (ec != std::errc() || (stop != end && !IsBlank(*stop))) {
            m_failed = true;
            return false;
        }
        m_pos = static_cast<size_t>(stop - m_text.data());
        value = parsed;
        return true;
    }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    std::string_view m_text;
    size_t m_pos = 0;
    bool m_failed = false;
};

void AppendNumber(std::string& out, unsigned long long value)
{
    out += std::to_string(value);
    out += ' ';
}

} // namespace

bool ACLRule::Entry::operator<(const Entry& other) const
{
    // is_allow leads, so deny (false) sorts before allow (true).
    return std::tie(is_allow, type, id, perm, inherit, level) <
           std::tie(other.is_allow, other.type, other.id, other.perm, other.inherit, other.level);
}

void ACLRule::clear()
{
    // A negative version is what get() takes as "no ACL".
    version = -1;
    arch_bit = 0;
    entry.clear();
}

int ACLRule::set(const ustring& acl)
{
    clear();
    NumberReader in(acl.view());
    uint32_t count = 0;
    // The reads fill the fields in turn, so a cut text keeps what came before the cut: "1" leaves
    // version 1, arch_bit 0 and no entries, which get() writes as "1 0 0 ".
    if (!in.next(version) || !in.next(arch_bit) || !in.next(count))
        return 0;
    // count comes from the server: entries are added only as they are read,
    // so a huge count in a short text reserves nothing.
    for (uint32_t i = 0; i < count; ++i) {
        Entry e;
        uint32_t type = 0;
        uint32_t allow = 0;
        if (!in.next(type) || !in.next(e.id) || !in.next(e.perm) || !in.next(e.inherit) || !in.next(allow) ||
            !in.next(e.level))
            break;
        // The enum's underlying type is uint32_t, so a number without a name survives the cast and
        // get() writes it back as read.
        e.type = static_cast<QUIL_ACL_ID_TYPE>(type);
        // Any nonzero number means allow, and get() writes it back as 1.
        e.is_allow = allow != 0;
        entry.push_back(e);
    }
    std::sort(entry.begin(), entry.end());
    return 0;
}

ustring ACLRule::get() const
{
    if (version < 0)
        return ustring();
    std::string out = std::to_string(version) + ' ';
    AppendNumber(out, arch_bit);
    // The count precedes the entries in the text and must use the same level test as the loop
    // below, or set() would expect the wrong number of entries. With three entries of levels 0, 0
    // and 1 it is 2.
    const auto own = std::count_if(entry.begin(), entry.end(), [](const Entry& e) { return e.level == 0; });
    AppendNumber(out, static_cast<unsigned long long>(own));
    for (const Entry& e : entry) {
        if (e.level != 0)
            continue;
        AppendNumber(out, e.type);
        AppendNumber(out, e.id);
        AppendNumber(out, e.perm);
        AppendNumber(out, e.inherit);
        AppendNumber(out, e.is_allow ? 1 : 0);
        AppendNumber(out, e.level);
    }
    return ustring(out);
}

ustring ACLRule::toString() const
{
    std::string out = "{";
    // Large enough for one entry: with every number at its longest the line takes 125 characters.
    char buf[192];
    for (const Entry& e : entry) {
        std::snprintf(buf, sizeof(buf),
                      "{\"Type\": %u, \"ID\": %u, \"Level\": %u, \"Permission\": 0x%x, \"Inherit\": 0x%x, "
                      "\"Allow\": %s},",
                      static_cast<unsigned>(e.type), e.id, e.level, e.perm, e.inherit,
                      e.is_allow ? "True" : "False");
        out += buf;
    }
    out += '}';
    return ustring(out);
}

int ACLRule::getEntry(int index, Entry& out) const
{
    if (index < 0 || static_cast<size_t>(index) >= entry.size())
        return -1;
    out = entry[static_cast<size_t>(index)];
    return 0;
}

void ACLRule::addACE(const Entry& ace)
{
    entry.push_back(ace);
    std::sort(entry.begin(), entry.end());
}

} // namespace ACL_API
