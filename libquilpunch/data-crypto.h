#pragma once

#include <cstdint>
#include <functional>

namespace LibPunch {

enum CRYPTO_MODE { CRYPTO_DECRYPT = 0, CRYPTO_ENCRYPT = 1 };

// Encrypts or decrypts a punch command's 128-byte payload field in place with
// AES-128-CBC under the key and IV its three random values derive. 0, or -1
// when the cipher failed (the field is then left as it was).
int DataCrypto(uint8_t* payload, uint16_t random1, uint16_t random2, uint16_t random3, int mode);

// out (17 bytes) = the first 8 bytes of the MD5 of text as 16 lowercase hex
// digits and a terminator. 0, or -1 for a null text or a failed digest.
int GetMd5String(const char* text, char* out);

// A fresh non-negative random value; safe from any thread.
int MyRand();

// Tests fix what MyRand answers: while a source is set, each draw is its next
// value. An empty function restores the generator.
void SetRandomSource(std::function<int()> source);

} // namespace LibPunch
