/*
 * Encrypts command payloads under a key and IV derived from three random values, and supplies such
 * values. DataCrypto expands two of them through repeated GetMd5String calls, with the third
 * choosing the number of rounds, and then runs the cipher. MyRand tries the test source, then
 * RandomBytes, then a time-seeded sequence, with one mutex over the state they share.
 */
#include "libquilpunch/data-crypto.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "include/mutex.h"
#include "lib/crypto/cipher.h"
#include "lib/crypto/digest.h"
#include "lib/crypto/random.h"

namespace LibPunch {

namespace {

constexpr int kHexSize = 16;

// The 16 characters left after rounds of GetMd5String over the four hex
// digits of seed.
bool DeriveHex(uint16_t seed, int rounds, char out[kHexSize + 1])
{
    // Holds the next round's input: first the four digits, so 0x1a starts as 001a, then the 16
    // digits of the round before. out is written only by a round, so rounds must be at least 1.
    char text[kHexSize + 1];
    std::snprintf(text, sizeof text, "%04x", seed);
    for (int i = 0; i < rounds; ++i) {
        if (GetMd5String(text, out) != 0)
            return false;
        std::memcpy(text, out, sizeof text);
    }
    return true;
}

// Every relay session draws from here.
Mutex g_rand_mutex;
std::function<int()> g_source GUARDED_BY(g_rand_mutex);
bool g_seeded GUARDED_BY(g_rand_mutex) = false;
unsigned g_seed GUARDED_BY(g_rand_mutex) = 0;

} // namespace

int GetMd5String(const char* text, char* out)
{
    if (!text || !out)
        return -1;
    uint8_t digest[Digest::MAX_SIZE];
    Digest md5(Digest::MD5);
    md5.Update(text, std::strlen(text));
    if (md5.Final(digest) != 16)
        return -1;
    const std::string hex = Digest::Hex(digest, 8);
    std::memcpy(out, hex.c_str(), kHexSize + 1);
    return 0;
}

int DataCrypto(uint8_t* payload, uint16_t random1, uint16_t random2, uint16_t random3, int mode)
{
    char key[kHexSize + 1];
    char iv[kHexSize + 1];
    // The low four bits of random1 set the key's rounds and the next four the IV's, each from 1 to
    // 16: 0x0025 gives 6 rounds for the key and 3 for the IV.
    if (!payload || !DeriveHex(random2, (random1 & 15) + 1, key) ||
        !DeriveHex(random3, ((random1 >> 4) & 15) + 1, iv))
        return -1;
    std::vector<uint8_t> out;
    const Cipher::Direction direction = mode == CRYPTO_ENCRYPT ? Cipher::ENCRYPT : Cipher::DECRYPT;
    // The field is fixed at 128 bytes, eight AES blocks, so output of another size counts as a
    // failure and does not reach payload.
    if (Cipher::Run(Cipher::AES_128_CBC, direction, key, kHexSize, iv, payload, 128, out) != 0 ||
        out.size() != 128)
        return -1;
    std::memcpy(payload, out.data(), out.size());
    return 0;
}

int MyRand()
{
    const MutexLock lock(g_rand_mutex);
    if (g_source)
        return g_source();
    unsigned value = 0;
    // Clearing the top bit keeps the int non-negative: 0xffffffff becomes 0x7fffffff.
    if (RandomBytes(&value, sizeof value) == 0)
        return static_cast<int>(value & 0x7fffffff);
    // Without the generator, the time-seeded sequence still gives fresh values.
    if (!g_seeded) {
        // Seeded once, since seeding on each call would repeat the same value within a second.
        g_seed = static_cast<unsigned>(std::time(nullptr));
        g_seeded = true;
    }
    return rand_r(&g_seed);
}

void SetRandomSource(std::function<int()> source)
{
    const MutexLock lock(g_rand_mutex);
    g_source = std::move(source);
}

} // namespace LibPunch
