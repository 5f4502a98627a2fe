/*
 * Converts hex text to bytes, and bytes to a string, for the tables of the crypto tests.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cryptotest {

inline std::vector<uint8_t> Unhex(const std::string& hex)
{
    std::vector<uint8_t> out;
    // An odd last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Bytes(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

} // namespace cryptotest
