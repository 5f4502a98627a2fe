#include "libquiltunnelclient/tunnel-settings.h"

#include <algorithm>
#include <utility>

#include "lib/crypto/digest.h"

namespace {

// Placeholder defaults of the settings' derivation and vector, so that a
// client and a relay built from this code agree out of the box. They are
// no secret and no relay's published values: a deployment sets its relay's
// own through QUILTunnelSettings.
const std::vector<uint8_t> kDefaultHead = {0x9e, 0x37, 0x79, 0xb9, 0x7f, 0x4a, 0x7c, 0x15,
                                           0xf3, 0x9c, 0xc0, 0x60, 0x5c, 0xed, 0xc8, 0x34};
const std::vector<uint8_t> kDefaultTail = {0x10, 0x82, 0x27, 0x6b, 0xf3, 0xa2, 0x72, 0x51,
                                           0xf8, 0x6c, 0x6a, 0x11, 0xd0, 0xc1, 0x8e, 0x95};
const QUILTunnelIv kDefaultIv = {0x51, 0x54, 0x75, 0x6e, 0x6e, 0x65, 0x6c, 0x31};

void SeedBytes(uint32_t seed, uint8_t out[4])
{
    out[0] = static_cast<uint8_t>(seed >> 24);
    out[1] = static_cast<uint8_t>(seed >> 16);
    out[2] = static_cast<uint8_t>(seed >> 8);
    out[3] = static_cast<uint8_t>(seed);
}

} // namespace

QUILTunnelKeyDerivation QUILTunnelMixDigestKey(std::vector<uint8_t> head, std::vector<uint8_t> tail)
{
    return [head = std::move(head), tail = std::move(tail)](uint32_t seed, QUILTunnelKey& key) {
        uint8_t be[4];
        SeedBytes(seed, be);
        uint8_t digest[Digest::MAX_SIZE];

        Digest sha1(Digest::SHA1);
        sha1.Update(head.data(), head.size());
        sha1.Update(be, sizeof be);
        sha1.Update(tail.data(), tail.size());
        if (sha1.Final(digest) != 20) {
            return -1;
        }
        std::copy(digest, digest + 20, key.begin());

        Digest md5(Digest::MD5);
        md5.Update(tail.data(), tail.size());
        md5.Update(be, sizeof be);
        md5.Update(head.data(), head.size());
        if (md5.Final(digest) != 16) {
            return -1;
        }
        std::copy(digest, digest + 4, key.begin() + 20);
        return 0;
    };
}

QUILTunnelKeyDerivation QUILTunnelDefaultKeyDerivation()
{
    return QUILTunnelMixDigestKey(kDefaultHead, kDefaultTail);
}

QUILTunnelIv QUILTunnelDefaultIv()
{
    return kDefaultIv;
}
