#pragma once

#include <cstddef>
#include <cstdint>

#include "libquiltunnelclient/tunnel-settings.h"

// The authentication token of a relay request (integers big-endian):
//   0  marker 0xFFFF      2  format version 1   4  random (4)   8  random (2)
//   10 key seed (4)       14 random (2)         16 random (4)
//   20 cipher text length n (4)   24 cipher text (n)   24 + n  random (2)
// The cipher text is the plain text under Triple-DES in CBC mode with block
// padding, keyed by the derivation of the settings from the key seed.

constexpr uint16_t kQUILTokenMarker = 0xFFFF;
constexpr uint16_t kQUILTokenVersion = 1;
constexpr size_t kQUILTokenSeedOffset = 10;
constexpr size_t kQUILTokenLengthOffset = 20;
constexpr size_t kQUILTokenCipherOffset = 24;
constexpr size_t kQUILTokenOverhead = 26;

// The size of the token of in_len plain-text bytes: the cipher text (in_len
// taken up to the next multiple of 8, a whole block more when it is one) and
// the 26 bytes around it.
size_t QUILCryptoTokenSize(size_t in_len);

// Writes the token of in to out: its length, or -1 when out is too small, the
// random generator or the cipher failed, or the derivation gave no key.
int QUILCryptoEncrypt(uint8_t* out, size_t out_size, const void* in, size_t in_len,
                      const QUILTunnelSettings& settings);

// Writes the Base64 of in (standard alphabet, one line, no terminating zero)
// to out, cut to out_size characters: the count written, or -1 without out.
int QUILCryptoBase64Encode(char* out, size_t out_size, const uint8_t* in, size_t in_len);
