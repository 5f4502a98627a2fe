/*
 * Decides from the spelling of a key whether its value is a secret, and copies a value tree with
 * such members replaced by a fixed mask. MaskSecrets walks arrays and maps recursively and asks
 * IsSecretKey about each map key, leaving its input unchanged.
 */
#include "protocol/secret-mask.h"

#include <cctype>
#include <string_view>

namespace {

constexpr std::string_view kSecretWords[] = {"passwd",  "password", "pass",  "sid",
                                             "session", "token",    "secret"};

bool IsWordBreak(char c)
{
    return c == '_' || c == '-' || c == '.';
}

// Whether text ends in word, ignoring letter case.
bool EndsWith(std::string_view text, std::string_view word)
{
    if (text.size() < word.size()) {
        return false;
    }
    const std::string_view tail = text.substr(text.size() - word.size());
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(tail[i])) != word[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool IsSecretKey(const ustring& key)
{
    std::string_view name = key.view();
    if (!name.empty() && name.front() == '_') {
        name.remove_prefix(1);
    }
    for (const std::string_view word : kSecretWords) {
        if (!EndsWith(name, word)) {
            continue;
        }
        // "userPassword" less "password" gives start 4, where the upper-case "P" makes it match;
        // "compass" ends in "pass" at 3, but "m" is no separator and "p" is lower case, so it does
        // not.
        const size_t start = name.size() - word.size();
        // The word stands alone, follows a separator, or starts a capitalised word.
        if (start == 0 || IsWordBreak(name[start - 1]) ||
            std::isupper(static_cast<unsigned char>(name[start])) != 0) {
            return true;
        }
    }
    return false;
}

PObject MaskSecrets(const PObject& value)
{
    if (value.isArray()) {
        PObject out;
        PObject::array_type& elements = out.asArray();
        for (const PObject& element : value.asArray()) {
            elements.push_back(MaskSecrets(element));
        }
        return out;
    }
    if (!value.isMap()) {
        return value;
    }
    PObject out;
    PObject::map_type& members = out.asMap();
    for (const auto& [key, member] : value.asMap()) {
        // A secret member is replaced whole, without descending, so not even the shape of a map or
        // array under it shows.
        members.emplace(key, IsSecretKey(key) ? PObject(kSecretMask) : MaskSecrets(member));
    }
    return out;
}
