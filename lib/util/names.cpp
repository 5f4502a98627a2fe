/*
 * Reads the host name, brackets IPv6 hosts for URLs and splits user names from domains.
 */
#include "lib/util/names.h"

#include <unistd.h>

int GetSysHostName(std::string& host)
{
    char buf[512];
    if (gethostname(buf, sizeof buf) != 0) {
        host.clear();
        return -1;
    }
    // A truncated name may come back without a terminator.
    buf[sizeof buf - 1] = '\0';
    host = buf;
    return 0;
}

std::string UrlHost(const std::string& host)
{
    // The search comes first, so front() is not reached for an empty host.
    const bool bare_ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return bare_ipv6 ? "[" + host + "]" : host;
}

void ParseUsrName(std::string& user_name, std::string& domain)
{
    for (const char* sep : {"/", "\\"}) {
        if (user_name.find(sep) != std::string::npos) {
            ParsingByDelimiter(user_name, domain, user_name, sep);
            return;
        }
    }
    domain.clear();
}

// Taking input by value lets ParseUsrName pass user_name as both source and result.
void ParsingByDelimiter(std::string input, std::string& str1, std::string& str2, std::string deli)
{
    const size_t at = deli.empty() ? std::string::npos : input.rfind(deli);
    if (at == std::string::npos) {
        str1 = input;
        str2.clear();
        return;
    }
    str1 = input.substr(0, at);
    str2 = input.substr(at + deli.size());
}
