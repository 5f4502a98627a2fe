#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "lib/log/logger.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"
#include "tests/lib/channel/channel-pair.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// "42 10 00 01" to its bytes; blanks are ignored.
inline std::string Hex(const std::string& text)
{
    std::string out;
    int high = -1;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            continue;
        }
        const int v = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high * 16 + v);
            high = -1;
        }
    }
    return out;
}

// The bytes as "42 10 00 01", for failure messages.
inline std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// What PStream puts on the wire for x; result gets Send's result.
inline std::string Encode(const PObject& x, int& result, PStream& stream)
{
    RawPeer peer;
    result = stream.Send(peer.channel, x);
    return peer.Written();
}

inline std::string Encode(const PObject& x)
{
    PStream stream;
    int result = -100;
    const std::string bytes = Encode(x, result, stream);
    EXPECT_EQ(result, PStream::ERR_OK) << x.toString();
    return bytes;
}

// Receives into x from a peer that sends bytes and then ends its writing.
inline int Decode(const std::string& bytes, PObject& x, PStream& stream)
{
    RawPeer peer;
    peer.Feed(bytes);
    return stream.Recv(peer.channel, x);
}

inline int Decode(const std::string& bytes, PObject& x)
{
    PStream stream;
    return Decode(bytes, x, stream);
}

// Sends the logger's output to a file for the life of the object, with the
// stream's trace and the channel's debug lines switched on.
class StreamLogCapture : public LogCapture {
public:
    StreamLogCapture() : LogCapture("stream=7\nchannel_debug=7\n") {}
};

} // namespace dvtest
