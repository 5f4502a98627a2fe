#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace relaytest {

// A relay frame as the far end writes it, spelt out byte by byte here rather
// than through the library's header code.
struct Frame {
    uint16_t session;
    uint8_t service;
    uint8_t command;
    std::string payload;

    bool operator==(const Frame& o) const
    {
        return session == o.session && service == o.service && command == o.command && payload == o.payload;
    }
};

inline std::string Wire(const Frame& f, uint16_t check_constant = DV_RELAY_CHECK_CONSTANT)
{
    const auto length = static_cast<uint16_t>(f.payload.size());
    const auto check = static_cast<uint16_t>(f.session ^ f.service ^ f.command ^ length ^ check_constant);
    std::string out{char(f.session >> 8), char(f.session), char(f.service),   char(f.command),
                    char(check >> 8),     char(check),     char(length >> 8), char(length)};
    return out + f.payload;
}

inline std::string Wire(const std::vector<Frame>& frames)
{
    std::string out;
    for (const Frame& f : frames)
        out += Wire(f);
    return out;
}

// Data frames of random sessions and lengths up to max_length.
inline std::vector<Frame> RandomFrames(int count, int max_length, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Frame> frames;
    for (int i = 0; i < count; ++i) {
        Frame f{static_cast<uint16_t>(random() % 65536), 7, 2,
                std::string(random() % (max_length + 1), '\0')};
        for (char& c : f.payload)
            c = static_cast<char>(random());
        frames.push_back(std::move(f));
    }
    return frames;
}

} // namespace relaytest
