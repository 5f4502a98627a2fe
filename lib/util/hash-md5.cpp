/*
 * Returns the hexadecimal text Digest makes of the string's bytes.
 */
#include "lib/util/hash-md5.h"

#include "lib/crypto/digest.h"

std::string HashMD5(const std::string& s)
{
    return Digest::HexOf(Digest::MD5, s.data(), s.size());
}
