#pragma once

#include <string>

// The host name (at most 511 bytes). 0, or -1 with an empty host when the
// system cannot tell.
int GetSysHostName(std::string& host);

// The host as a URL writes it: an IPv6 address in brackets, anything else
// (a name, an IPv4 address, an address already bracketed) as it is.
std::string UrlHost(const std::string& host);

// Splits a domain-qualified user name at its last "/", or else at its last
// "\": "OFFICE\alice" gives the name "alice" and the domain "OFFICE". A name
// without either gets an empty domain and stays as it is.
void ParseUsrName(std::string& user_name, std::string& domain);

// str1 = input up to the last occurrence of deli, str2 = what follows that
// occurrence. Without an occurrence (or with an empty deli), str1 = input and
// str2 is empty.
void ParsingByDelimiter(std::string input, std::string& str1, std::string& str2, std::string deli);
