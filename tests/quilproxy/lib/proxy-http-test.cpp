/*
 * Feeds hand-written proxy answers through a local socket pair to the functions that read them,
 * and checks request building, scheme detection and masking on plain strings. A thread in Peer
 * writes while the test reads, so slow, silent or oversized answers can be played. The reading
 * functions build on one another: a line, the status code, the header block, then a whole answer.
 * The smaller ones take a budget made by the caller, the last a time-out. Several tests then look
 * at what is left in the socket, since bytes after the answer belong to the tunnel.
 */
#include "quilproxy/lib/proxy-http.h"

#include <atomic>
#include <chrono>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>

#include <gtest/gtest.h>

#include "libquilcat/lib/io/unique-fd.h"
#include "quilproxy/lib/proxy-log.h"
#include "tests/quilproxy/lib/local-server.h"
#include "tests/quilproxy/lib/log-capture.h"

using DriftvaleApplication::UniqueFd;

namespace {

// A connected socket pair: the test reads from `reader`; a thread writes the
// peer's bytes into `writer`, byte by byte when trickled, and closes it at
// the end when asked to.
class Peer {
public:
    // With trickle_ms at 0 the bytes go out in one piece; otherwise one byte at a time with that
    // pause after each. Unless close_after is set the connection stays open after the last byte,
    // so the reader meets silence and not an end of stream.
    explicit Peer(std::string bytes, int trickle_ms = 0, bool close_after = false)
    {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        reader.reset(fds[0]);
        writer.reset(fds[1]);
        // Started last, when both descriptors are in place, because the thread uses the writer at
        // once.
        m_thread = std::thread([this, bytes = std::move(bytes), trickle_ms, close_after] {
            // Empty input gives a step of 0, which is harmless: the loop condition 0 < 0 fails
            // before the first pass.
            const size_t step = trickle_ms ? 1 : bytes.size();
            for (size_t i = 0; i < bytes.size() && !m_stop; i += step) {
                if (!dvtest::SendAll(writer.get(), bytes.substr(i, step)))
                    return;
                if (trickle_ms)
                    std::this_thread::sleep_for(std::chrono::milliseconds(trickle_ms));
            }
            if (close_after)
                shutdown(writer.get(), SHUT_WR);
        });
    }
    ~Peer()
    {
        // The order matters. The flag ends a trickle at its next step, the shutdown makes a send
        // that is blocked on a full socket fail, and only then can the join return. A thread still
        // joinable at destruction would end the program.
        m_stop = true;
        shutdown(reader.get(), SHUT_RDWR);
        m_thread.join();
    }

    // What is still waiting to be read, up to its first line feed (at most 2 s).
    std::string Rest()
    {
        // Returns all that was received, which may run past the line feed, so the test inputs end
        // with the line feed they wait for.
        std::string rest;
        std::atomic<bool> stop{false};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (rest.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            // Waits 20 ms at a time, so the deadline is looked at again even when nothing arrives.
            pollfd p{reader.get(), POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && !dvtest::ReceiveSome(reader.get(), rest, stop))
                break;
        }
        return rest;
    }

    // Tests pass the raw descriptor to the code under test; the pair stays owned here and is
    // closed with the Peer.
    UniqueFd reader;
    UniqueFd writer;

private:
    // Set by the test's thread and read by the writing thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// For cases that have to run into the limit, so that they cost a quarter of a second each.
constexpr int kShortTimeoutMs = 250;

TEST(ProxyHttpTest, StatusLineGivesTheCode)
{
    // The reason phrase may be missing. A code that is not a number and a line that does not start
    // as HTTP both give -5; a line too long for the reader gives -8, so the caller can tell the
    // two failures apart.
    const std::pair<std::string, int> cases[] = {
        {"HTTP/1.0 200 Connection established\r\n", 200},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n", 407},
        {"HTTP/1.1 200\r\n", 200},
        {"HTTP/1.1 abc\r\n", -5},
        {"ICY 200 OK\r\n", -5},
        {"HTTP/1.1 200 " + std::string(1100, 'x') + "\r\n", -8},
    };
    for (const auto& [line, code] : cases) {
        Peer peer(line);
        ProxyAnswerBudget budget(kProxyTimeoutMs);
        EXPECT_EQ(QUILProxyGetHttpResponseCode(peer.reader.get(), budget), code) << line.substr(0, 40);
    }
}

// The count and the buffer include the carriage return and line feed, so "first\r\n" gives 7. The
// second call finds its line complete, which shows that the first took nothing beyond its own line
// feed.
TEST(ProxyHttpTest, LineReadStopsAtTheLineFeed)
{
    Peer peer("first\r\nsecond\r\n");
    ProxyAnswerBudget budget(kProxyTimeoutMs);
    char buf[64];
    EXPECT_EQ(QUILProxyClientReadOneLine(peer.reader.get(), buf, sizeof buf, budget), 7);
    EXPECT_STREQ(buf, "first\r\n");
    EXPECT_EQ(QUILProxyClientReadOneLine(peer.reader.get(), buf, sizeof buf, budget), 8);
    EXPECT_STREQ(buf, "second\r\n");
}

TEST(ProxyHttpTest, HeaderBlockKeepsOrderAndExactKeys)
{
    // Covers spaces on either side of a value, a line without a colon, which is passed over
    // without failing the block, an empty value and a repeated key. The text after the blank line
    // must stay unread.
    Peer peer(
        "Key: value  \r\nNo colon here\r\nX:   spaced\r\nEmpty:\r\ncontent-length: 3\r\nKey: second\r\n\r\n"
        "REST\n");
    ProxyAnswerBudget budget(kProxyTimeoutMs);
    PROXY_HTTP_HEADER_LIST list;
    ASSERT_EQ(QUILProxyClientParseHttpHeader(peer.reader.get(), list, budget), 0);
    std::string value;
    ASSERT_TRUE(QUILProxyClientHttpHdrListGetValByKey(list, "Key", value));
    EXPECT_EQ(value, "value");
    ASSERT_TRUE(QUILProxyClientHttpHdrListGetValByKey(list, "X", value));
    EXPECT_EQ(value, "spaced");
    ASSERT_TRUE(QUILProxyClientHttpHdrListGetValByKey(list, "Empty", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(QUILProxyClientHttpHdrListGetValByKey(list, "Content-Length", value));
    EXPECT_FALSE(QUILProxyClientHttpHdrListGetValByKey(list, "key", value));
    // A null previous entry starts the search at the head; passing the last match continues behind
    // it, until null says there are no more.
    const PROXY_HTTP_HEADER_ENTRY* first = QUILProxyClientHttpHdrListGetNextEntryByKey(list, "Key", nullptr);
    const PROXY_HTTP_HEADER_ENTRY* second = QUILProxyClientHttpHdrListGetNextEntryByKey(list, "Key", first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->szValue, "second");
    EXPECT_EQ(QUILProxyClientHttpHdrListGetNextEntryByKey(list, "Key", second), nullptr);
    EXPECT_EQ(peer.Rest(), "REST\n");
    QUILProxyClientHttpHdrListFree(list);
    // Freeing also clears both ends, so the list is left empty and not pointing at released
    // entries.
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
}

TEST(ProxyHttpTest, BodyIsDiscardedExactlySoTheTunnelBytesStay)
{
    struct Case {
        std::string answer;
        int code;
        std::string rest;
    };
    // In the first row exactly the five bytes ABCDE are dropped. Without a length nothing is
    // dropped, as a byte too many would be lost to the tunnel.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nABCDEPAYLOAD\n", 200, "PAYLOAD\n"},
        {"HTTP/1.0 200 OK\r\n\r\nPAYLOAD\n", 200, "PAYLOAD\n"},
        // Keys are exact: a lower-case length is no length.
        {"HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabcREST\n", 200, "abcREST\n"},
    };
    for (const Case& c : cases) {
        Peer peer(c.answer);
        PROXY_HTTP_HEADER_LIST list;
        int code = 0;
        ASSERT_EQ(QUILProxyClientReadHttpAnswer(peer.reader.get(), list, kProxyTimeoutMs, code), 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(peer.Rest(), c.rest);
    }
}

TEST(ProxyHttpTest, TypedBodyWithoutLengthIsReadUntilThePeerCloses)
{
    // A content type without a length announces a body of unknown size, so its end is the peer's
    // close; that is why close_after is set here.
    Peer peer("HTTP/1.0 407 Proxy Authentication Required\r\nContent-Type: text/html\r\n\r\n<html>no</html>",
              0, true);
    PROXY_HTTP_HEADER_LIST list;
    int code = 0;
    ASSERT_EQ(QUILProxyClientReadHttpAnswer(peer.reader.get(), list, kProxyTimeoutMs, code), 0);
    EXPECT_EQ(code, 407);
}

// Each of these must end in a failure, for its own reason, never in a wait without end.
TEST(ProxyHttpTest, ReadingAnAnswerIsBoundedInTimeAndSize)
{
    std::string huge = "HTTP/1.1 200 OK\r\n";
    // Each filler line is 112 bytes, and the loop stops only once the text exceeds the limit,
    // before the closing blank line is added.
    while (huge.size() <= ProxyAnswerBudget::kMaxHeaderBytes)
        huge += "X-Filler: " + std::string(100, 'f') + "\r\n";
    huge += "\r\n";
    // 17 bytes of status line and 70 lines of 6 make 437 bytes. At 10 ms each they take over 4
    // seconds, far past the 1000 ms allowed, while bytes keep arriving.
    std::string slow = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 70; ++i)
        slow += "X: 1\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        int trickle_ms;
        int timeout_ms;
        const char* reason;
    };
    const Case cases[] = {
        {"silent peer", "", 0, kShortTimeoutMs, "Retry maximum times reached"},
        {"status line that never ends", "HTTP/1.1 200 OK", 0, kShortTimeoutMs, "Retry maximum times reached"},
        {"header block that never ends", "HTTP/1.1 200 OK\r\nX: 1\r\n", 0, kShortTimeoutMs,
         "Retry maximum times reached"},
        // Never quiet long enough for a wait to come back empty, even on a
        // loaded machine: a wait is a fifth of the time-out, 20 trickle steps.
        {"header trickled", slow, 10, 1000, "Answer time limit reached"},
        {"header block over the limit", huge, 0, kShortTimeoutMs, "Http header too large"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a reason logged by an earlier one can't satisfy this
        // search. The return value is -1 in every row, and only the log tells the reasons apart.
        const dvtest::ProxyLogCapture log;
        Peer peer(c.bytes, c.trickle_ms);
        PROXY_HTTP_HEADER_LIST list;
        int code = 0;
        EXPECT_EQ(QUILProxyClientReadHttpAnswer(peer.reader.get(), list, c.timeout_ms, code), -1) << c.what;
        EXPECT_NE(log.text().find(c.reason), std::string::npos) << c.what;
    }
}

// Unlike an unfinished header block, a body that stops short is no failure: 5 of 100 bytes arrive,
// the wait ends, and the code already read is returned with 0.
TEST(ProxyHttpTest, BodyThatNeverCompletesEndsTheWait)
{
    Peer peer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    PROXY_HTTP_HEADER_LIST list;
    int code = 0;
    EXPECT_EQ(QUILProxyClientReadHttpAnswer(peer.reader.get(), list, kShortTimeoutMs, code), 0);
    EXPECT_EQ(code, 200);
}

TEST(ProxyHttpTest, HeaderBlockJustUnderTheLimitIsRead)
{
    std::string big = "HTTP/1.1 200 OK\r\n";
    const std::string line = "X-Filler: " + std::string(100, 'f') + "\r\n";
    // Leaves room for one more line and the blank line's 2 bytes, so the finished block is below
    // the limit, but by no more than 112 bytes.
    while (big.size() + line.size() + 2 < ProxyAnswerBudget::kMaxHeaderBytes)
        big += line;
    big += "\r\n";
    Peer peer(big);
    PROXY_HTTP_HEADER_LIST list;
    int code = 0;
    EXPECT_EQ(QUILProxyClientReadHttpAnswer(peer.reader.get(), list, kProxyTimeoutMs, code), 0);
    EXPECT_EQ(code, 200);
}

// The same list grows step by step, and the result gathers one bit for each known scheme.
// Negotiate adds none. The scheme name is matched without regard to case, unlike the header keys
// above.
TEST(ProxyHttpTest, OfferedSchemesAreReadFromEveryChallenge)
{
    PROXY_HTTP_HEADER_LIST list;
    EXPECT_EQ(QUILProxyClientOfferedSchemes(list), 0u);
    QUILProxyClientHttpHdrListAdd(list, "Proxy-Authenticate", "Negotiate");
    EXPECT_EQ(QUILProxyClientOfferedSchemes(list), 0u);
    QUILProxyClientHttpHdrListAdd(list, "Proxy-Authenticate", "basic realm=\"x\"");
    EXPECT_EQ(QUILProxyClientOfferedSchemes(list), unsigned(PROXY_OFFER_BASIC));
    QUILProxyClientHttpHdrListAdd(list, "Proxy-Authenticate", "NTLM");
    EXPECT_EQ(QUILProxyClientOfferedSchemes(list), unsigned(PROXY_OFFER_BASIC | PROXY_OFFER_NTLM));
}

TEST(ProxyHttpTest, RequestTextAndItsLimits)
{
    PROXY_TARGET_INFO target{"server.example", 5001};
    std::string request;
    // A null scheme leaves the authorization line out altogether.
    ASSERT_EQ(QUILProxyClientBuildConnectRequest(target, nullptr, "", request), 0);
    EXPECT_EQ(request, "CONNECT server.example:5001 HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\n"
                       "Host: server.example:5001\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(QUILProxyClientBuildConnectRequest(target, "Basic", "YTpi", request), 0);
    EXPECT_EQ(request,
              "CONNECT server.example:5001 HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\n"
              "Host: server.example:5001\r\nContent-Length: 0\r\nProxy-Authorization: Basic YTpi\r\n\r\n");
    // The credentials alone are as long as the limit, so the request can't fit and is refused, not
    // cut short.
    EXPECT_EQ(
        QUILProxyClientBuildConnectRequest(target, "NTLM", std::string(kMaxConnectRequest, 'A'), request),
        -1);
    // The address is written into the request line and the Host header, where a space would split
    // the line and a line break would start a header of its own. Such addresses and an empty one
    // are refused.
    for (const char* address : {"", "evil\r\nX-Injected: 1", "a b", "tab\there"}) {
        target.szTargetAddress = address;
        EXPECT_EQ(QUILProxyClientBuildConnectRequest(target, nullptr, "", request), -1) << address;
    }
}

// The brackets keep the colons of the address apart from the one before the port. An IPv4-mapped
// address has colons too and gets them; a plain IPv4 address or a name does not.
TEST(ProxyHttpTest, AnIPv6TargetIsBracketedInTheRequestLineAndHost)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2001:db8::1", "[2001:db8::1]:5001"},           {"::1", "[::1]:5001"},
        {"::ffff:192.0.2.7", "[::ffff:192.0.2.7]:5001"}, {"192.0.2.7", "192.0.2.7:5001"},
        {"server.example", "server.example:5001"},
    };
    for (const auto& [address, authority] : cases) {
        const PROXY_TARGET_INFO target{address, 5001};
        std::string request;
        ASSERT_EQ(QUILProxyClientBuildConnectRequest(target, nullptr, "", request), 0) << address;
        EXPECT_EQ(request, std::string("CONNECT ") + authority +
                               " HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\nHost: " + authority +
                               "\r\nContent-Length: 0\r\n\r\n")
            << address;
    }
}

TEST(ProxyHttpTest, MaskingLeavesOutCredentialsOnly)
{
    // The header name is matched in any case and kept as written, the scheme stays, and what
    // follows it is dropped. The line ending is kept, or left absent where there was none. In the
    // last row the explicit length 31 carries the null byte into the string, and the output ends
    // at that byte.
    const std::pair<std::string, std::string> cases[] = {
        {"CONNECT a:1 HTTP/1.1\r\nProxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n",
         "CONNECT a:1 HTTP/1.1\r\nProxy-Authorization: Basic\r\n\r\n"},
        {"authorization:   NTLM TlRMTVNTUAAB\n", "authorization: NTLM\n"},
        {"PROXY-AUTHORIZATION: Negotiate abc def", "PROXY-AUTHORIZATION: Negotiate"},
        {"Proxy-Authorization:\r\n", "Proxy-Authorization:\r\n"},
        {"X-Other: Basic abc\r\n", "X-Other: Basic abc\r\n"},
        {"Proxy-Authenticate: NTLM TlRMTVNTUAAC\r\n", "Proxy-Authenticate: NTLM TlRMTVNTUAAC\r\n"},
        {std::string("ok\0Proxy-Authorization: Basic x", 31), "ok"},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(QUILProxyMaskSecrets(text.data(), text.size()), masked) << text;
}

TEST(ProxyHttpTest, LogLinesCarryTheLevelTagFileAndLine)
{
    const dvtest::ProxyLogCapture log;
    Peer peer("HTTP/1.1 200 OK\r\n\r\n");
    PROXY_HTTP_HEADER_LIST list;
    int code = 0;
    ASSERT_EQ(QUILProxyClientReadHttpAnswer(peer.reader.get(), list, kProxyTimeoutMs, code), 0);
    // The text between the two searched pieces is the source line number, which is left open so
    // that edits to the logging file don't break the test.
    EXPECT_NE(log.text().find("proxy_debug 4 [WARN]proxy-http.cpp["), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("]: Response code = 200\n"), std::string::npos) << log.text();
}

} // namespace
