#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the client shares with the tunnel relay: its public host name and the
// way the Triple-DES key and initialisation vector of the authentication
// token are made. The relay has its own copy of the derivation and the
// vector, so changing either here only works against a relay changed alike.
// None of these is fixed by this code: the host name has no default, and
// the derivation's values and the vector below are placeholder defaults
// that a deployment replaces with its relay's own through the settings.

using QUILTunnelKey = std::array<uint8_t, 24>;
using QUILTunnelIv = std::array<uint8_t, 8>;

// Builds the key of a token from the token's key seed: 0, or -1.
using QUILTunnelKeyDerivation = std::function<int(uint32_t seed, QUILTunnelKey& key)>;

// The derivation that mixes the seed (4 bytes, big-endian) with two fixed
// values and digests them: key bytes 0 to 19 are SHA-1 of head, seed, tail;
// bytes 20 to 23 are the first four of MD5 of tail, seed, head.
QUILTunnelKeyDerivation QUILTunnelMixDigestKey(std::vector<uint8_t> head, std::vector<uint8_t> tail);
// That derivation with placeholder fixed values: the default of
// QUILTunnelSettings::derive_key until a relay's own are configured.
QUILTunnelKeyDerivation QUILTunnelDefaultKeyDerivation();
// A placeholder initialisation vector: the default of QUILTunnelSettings::iv.
QUILTunnelIv QUILTunnelDefaultIv();

struct QUILTunnelSettings {
    // The relay's public host name: the Host header of the request, and the
    // name the relay's certificate is checked against. It has no default; a
    // handshake without it is refused.
    std::string relay_host_name;
    // Placeholder defaults, see above.
    QUILTunnelIv iv = QUILTunnelDefaultIv();
    QUILTunnelKeyDerivation derive_key = QUILTunnelDefaultKeyDerivation();
};
