#include "lib/ipc/ipc-sender.h"

#include "lib/ipc/loopback-message.h"

namespace {

constexpr size_t kBufSize = 81920;
// The peer ends a one-way exchange as soon as it has read the message; a
// peer that does not is given this long before we close anyway.
constexpr uint32_t kPeerCloseWait = 2;

} // namespace

IPCSender::IPCSender() : c(kBufSize) {}

IPCSender::~IPCSender()
{
    close();
}

int IPCSender::send(const PObject& msg, bool need_response, PObject& response)
{
    if (send(msg) != 0) {
        return -1;
    }
    if (!need_response) {
        return 0;
    }
    return recv(response);
}

int IPCSender::send(const PObject& msg)
{
    PStream stream;
    if (stream.Send(c, msg) != 0) {
        return -1;
    }
    m_await_check = m_tcp_out;
    return 0;
}

int IPCSender::recv(PObject& msg)
{
    // A reply means the listener has looked at us; a failure leaves nothing
    // to wait for.
    m_await_check = false;
    PStream stream;
    stream.SetRecvLimits(m_max_values, m_max_bytes);
    return stream.Recv(c, msg) == 0 ? 0 : -1;
}

int IPCSender::connect(const std::string& path)
{
    // A Unix socket keeps our credentials after we close: no wait needed.
    return Opened(c.Open(path.c_str()), false);
}

int IPCSender::connect(int port)
{
    return Opened(c.Open("127.0.0.1", port), true);
}

int IPCSender::connectOwn(int port)
{
    DriftvaleApplication::UniqueFd fd;
    switch (ConnectOwnLoopback(port, fd)) {
    case LoopbackSend::Sent:
        return Opened(c.Open(fd.release(), true), true);
    case LoopbackSend::NotOurs:
        return -2;
    default:
        return -1;
    }
}

int IPCSender::assign(int fd)
{
    return Opened(c.Open(fd, true), false);
}

int IPCSender::Opened(int result, bool tcp_out)
{
    m_tcp_out = result == 0 && tcp_out;
    m_await_check = false;
    return result == 0 ? 0 : -1;
}

void IPCSender::close()
{
    if (m_await_check && !c.IsClosed()) {
        // Ends with the peer's close, a stray byte, the time-out or the abort flag.
        c.SetTimeout(kPeerCloseWait);
        char byte = 0;
        c.Read(&byte, 1);
        c.SetTimeout(Channel::kDefaultTimeout);
    }
    m_await_check = false;
    m_tcp_out = false;
    c.Close();
}

void IPCSender::setAbortFlag(int* flag)
{
    c.SetFlag(flag);
}

void IPCSender::setRecvLimits(size_t max_values, size_t max_bytes)
{
    m_max_values = max_values;
    m_max_bytes = max_bytes;
}

void IPCSender::setTimeout(unsigned seconds)
{
    c.SetTimeout(seconds);
}
