#include "lib/config/config.h"

#include <cstdio>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <sys/types.h>

#include "lib/fsbase/atomic-file.h"

namespace {

// Lines are read in chunks of this size, the NUL included; the writer keeps
// each line within one chunk so that it reads back as written.
constexpr size_t kLineBuffer = 8192;
// The files hold private settings (ports, the log levels).
constexpr mode_t kFileMode = 0600;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// How write() puts a value: between double quotes, or single quotes when
// it holds a double quote. A value holding both is written bare, which
// reads back only when it has no blank and does not start with a quote;
// any other such value, and one with a control character, is refused (-1)
// rather than written as a line that does not read back.
int AppendValue(const ustring& value, std::string& out)
{
    bool has_double = false;
    bool has_single = false;
    bool has_blank = false;
    for (size_t i = 0; i < value.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (!Config::is_value_char(c))
            return -1;
        has_blank = has_blank || c == ' ';
        has_double = has_double || c == '"';
        has_single = has_single || c == '\'';
    }
    if (has_double && has_single) {
        if (has_blank || value[0] == '"' || value[0] == '\'')
            return -1;
        out.append(value.c_str(), value.length());
        return 0;
    }
    const char quote = has_double ? '\'' : '"';
    out += quote;
    out.append(value.c_str(), value.length());
    out += quote;
    return 0;
}

int AppendLine(const ustring& key, const ustring& value, std::string& out)
{
    const size_t start = out.size();
    for (size_t i = 0; i < key.length(); ++i) {
        if (!Config::is_key_char(static_cast<unsigned char>(key[i])))
            return -1;
    }
    out.append(key.c_str(), key.length());
    out += '=';
    if (AppendValue(value, out) < 0)
        return -1;
    out += '\n';
    return out.size() - start < kLineBuffer ? 0 : -1;
}

} // namespace

Config::Config(const ustring& path)
{
    read(path);
}

bool Config::is_space(unsigned char c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20;
}

bool Config::is_key_char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool Config::is_value_char(unsigned char c)
{
    return c >= 0x20 && c != 0x7F;
}

Config::ParseResult Config::parse(const char* line, ustring& key, ustring& value)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    const auto skip_spaces = [&p] {
        while (is_space(*p))
            ++p;
    };

    skip_spaces();
    const unsigned char* const key_begin = p;
    while (is_key_char(*p))
        ++p;
    const unsigned char* const key_end = p;
    if (*p == '\0' || *p == '#')
        return EMPTY;

    skip_spaces();
    if (*p != '=')
        return INVALID;
    ++p;
    skip_spaces();
    if (*p == '\0')
        return INVALID;

    const unsigned char* value_begin = p;
    const unsigned char* value_end = nullptr;
    if (*p == '"' || *p == '\'') {
        const unsigned char quote = *p++;
        value_begin = p;
        while (*p != quote) {
            if (!is_value_char(*p))
                return INVALID;
            ++p;
        }
        value_end = p++;
    } else {
        while (*p != ' ' && is_value_char(*p))
            ++p;
        value_end = p;
    }

    skip_spaces();
    if (*p != '\0' && *p != '#')
        return INVALID;

    key.assign(reinterpret_cast<const char*>(key_begin), static_cast<size_t>(key_end - key_begin));
    value.assign(reinterpret_cast<const char*>(value_begin), static_cast<size_t>(value_end - value_begin));
    return OK;
}

int Config::read(const ustring& path)
{
    if (path.empty())
        return -1;
    const std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "re"));
    if (!file)
        return -1;

    // Pairs are collected first so that a file that cannot be read to its
    // end (a folder, an I/O error) leaves the map as it was.
    Store found;
    char buf[kLineBuffer];
    ustring key;
    ustring value;
    while (std::fgets(buf, sizeof buf, file.get())) {
        const ParseResult r = parse(buf, key, value);
        if (r == INVALID) {
            store.clear();
            return -1;
        }
        if (r == OK)
            found[key] = value;
    }
    if (std::ferror(file.get()))
        return -1;
    for (auto& pair : found)
        store[pair.first].swap(pair.second);
    return 0;
}

int Config::write(const ustring& path) const
{
    if (path.empty())
        return -1;
    std::string text;
    for (const auto& pair : store) {
        if (AppendLine(pair.first, pair.second, text) < 0)
            return -1;
    }
    // Through a synced temporary and a synced folder: a crash after the
    // rename must not bring the old file back.
    return WriteFileAtomic(path, text.data(), text.size(), kFileMode) == 0 ? 0 : -1;
}

ustring& Config::operator[](const ustring& key)
{
    return store[key];
}

int Config::get_int(const ustring& key)
{
    std::istringstream in((*this)[key].str());
    in.imbue(std::locale::classic());
    int n = 0;
    in >> n;
    return n;
}

bool Config::get_bool(const ustring& key)
{
    const ustring& value = (*this)[key];
    if (ustring::compare(value, "true", true) == 0 || ustring::compare(value, "yes", true) == 0)
        return true;
    return get_int(key) != 0;
}

int Config::unset(const ustring& key)
{
    return static_cast<int>(store.erase(key));
}
