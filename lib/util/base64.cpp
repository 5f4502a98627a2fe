/*
 * Turns bytes into one line of Base64 text and back. The public encoders share Encode():
 * Base64Encode returns its string, while the two Sz functions pass through ToCText, which copies
 * the text into an owned, NUL-terminated array. EncBase64Dec works group by group, using Sextet to
 * reject characters outside the alphabet. No state is kept between calls.
 */
#include "lib/util/base64.h"

#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a character of the alphabet, or -1.
int Sextet(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Encodes the first n bytes, stopping early before a group of three that
// begins with NUL when stop_at_nul is set.
std::string Encode(const unsigned char* p, size_t n, bool stop_at_nul)
{
    std::string out;
    // Each started group of three bytes takes four characters: 4 input bytes give (4 + 2) / 3 * 4
    // = 8.
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        if (stop_at_nul && p[i] == 0)
            break;
        const size_t left = n - i;
        // Absent bytes count as zero bits. The single byte "M" (77) gives index 19, "T", then 1 <<
        // 4 = 16, "Q", and two padding signs: "TQ==".
        const unsigned b0 = p[i], b1 = left > 1 ? p[i + 1] : 0, b2 = left > 2 ? p[i + 2] : 0;
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += left > 1 ? kAlphabet[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=';
        out += left > 2 ? kAlphabet[b2 & 0x3f] : '=';
    }
    return out;
}

std::unique_ptr<unsigned char[]> ToCText(const unsigned char* p, int n, bool stop_at_nul)
{
    if (!p || n < 0)
        return nullptr;
    const std::string text = Encode(p, static_cast<size_t>(n), stop_at_nul);
    std::unique_ptr<unsigned char[]> out(new unsigned char[text.size() + 1]);
    // The extra byte copies the terminator that c_str() supplies.
    std::memcpy(out.get(), text.c_str(), text.size() + 1);
    return out;
}

} // namespace

std::string Base64Encode(const void* data, size_t n)
{
    if (!data)
        return std::string();
    return Encode(static_cast<const unsigned char*>(data), n, false);
}

std::unique_ptr<unsigned char[]> SzBase64EncBuffer(const unsigned char* BufferStart, int bufferLength)
{
    return ToCText(BufferStart, bufferLength, false);
}

std::unique_ptr<unsigned char[]> SzBase64EncOneLine(const unsigned char* szSubjectStart, int subjectLength)
{
    return ToCText(szSubjectStart, subjectLength, true);
}

bool EncBase64Dec(const char* in, unsigned inlen, char* out, unsigned* outlen)
{
    if (!in || !out || !outlen)
        return false;
    const unsigned capacity = *outlen;
    *outlen = 0;
    // Empty input decodes to nothing and succeeds; a single character cannot be a group.
    if (inlen < 2)
        return inlen == 0;
    for (unsigned at = 0; at < inlen; at += 4) {
        if (inlen - at < 4)
            return false;
        const bool final_group = inlen - at == 4;
        const unsigned char* g = reinterpret_cast<const unsigned char*>(in + at);
        int pad = 0;
        // Padding is recognised only here; elsewhere "=" reaches Sextet and fails as a character
        // outside the alphabet.
        if (final_group && g[3] == '=')
            pad = g[2] == '=' ? 2 : 1;
        // Padded places stay 0, and the bytes they would form are not written.
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = Sextet(g[k]);
            if (v[k] < 0)
                return false;
        }
        const unsigned char bytes[3] = {
            static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)),
            static_cast<unsigned char>(((v[1] & 0x0f) << 4) | (v[2] >> 2)),
            static_cast<unsigned char>(((v[2] & 0x03) << 6) | v[3]),
        };
        for (int k = 0; k < 3 - pad; ++k) {
            // Checked before each byte, so a full buffer still keeps the bytes that fitted, and
            // *outlen counts them.
            if (*outlen >= capacity)
                return false;
            out[(*outlen)++] = static_cast<char>(bytes[k]);
        }
    }
    return true;
}
