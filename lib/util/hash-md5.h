#pragma once

#include <string>

// MD5 of the bytes of s as 32 lower-case hexadecimal digits.
std::string HashMD5(const std::string& s);
