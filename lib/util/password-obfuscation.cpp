#include "lib/util/password-obfuscation.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include "lib/crypto/cipher.h"
#include "lib/util/base64.h"

namespace {

constexpr uint32_t kDefaultKey = 0x7ce10b96;

// The four key bytes, first byte in the high bits; one word so that readers
// on any thread see a whole key.
std::atomic<uint32_t> g_key{kDefaultKey};

std::string KeyBytes(uint32_t word)
{
    const char bytes[kObfuscationKeySize] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                                             static_cast<char>(word >> 8), static_cast<char>(word)};
    return std::string(bytes, sizeof bytes);
}

bool Scramble(Cipher::Direction dir, const void* in, size_t n, std::vector<uint8_t>& out)
{
    const std::string key = GetObfuscationKey();
    const uint8_t iv[8] = {0};
    return Cipher::Run(Cipher::BLOWFISH_CFB64, dir, key.data(), key.size(), iv, in, n, out) == 0;
}

} // namespace

int SetObfuscationKey(const std::string& key)
{
    if (key.size() != kObfuscationKeySize)
        return -1;
    // The bytes 01 02 03 04 become 0x01020304, the order KeyBytes unpacks.
    uint32_t word = 0;
    for (unsigned char c : key)
        word = (word << 8) | c;
    g_key.store(word);
    return 0;
}

std::string GetObfuscationKey()
{
    return KeyBytes(g_key.load());
}

std::string DefaultObfuscationKey()
{
    return KeyBytes(kDefaultKey);
}

void SyncPassEnc(const std::string& in, std::string& out)
{
    out.clear();
    if (in.empty())
        return;
    std::vector<uint8_t> scrambled;
    if (Scramble(Cipher::ENCRYPT, in.data(), in.size(), scrambled))
        out = Base64Encode(scrambled.data(), scrambled.size());
}

void SyncPassDec(const std::string& in, std::string& out)
{
    out.clear();
    // Keeps the size plus one within the unsigned length that EncBase64Dec takes.
    if (in.size() >= UINT_MAX)
        return;
    // The extra byte keeps the buffer non-empty for empty input; decoded data is shorter than its
    // Base64 text.
    std::vector<char> decoded(in.size() + 1);
    unsigned len = static_cast<unsigned>(decoded.size());
    if (!EncBase64Dec(in.data(), static_cast<unsigned>(in.size()), decoded.data(), &len))
        return;
    std::vector<uint8_t> plain;
    if (!Scramble(Cipher::DECRYPT, decoded.data(), len, plain))
        return;
    // Without a NUL, find gives the end and the whole text is kept.
    const auto nul = std::find(plain.begin(), plain.end(), 0);
    out.assign(plain.begin(), nul);
}
