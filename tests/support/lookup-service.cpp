#include "tests/support/lookup-service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <thread>

#include <json/reader.h>

#include "include/punch-daemon-codes.h"
#include "lib/ipc/ipc-sender.h"

namespace dvtest {

namespace {

// Bounded reads and writes on either a plain socket or its TLS session.
class Stream {
public:
    Stream(int fd, SSL_CTX* tls) : m_fd(fd)
    {
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (tls != nullptr) {
            m_ssl.reset(SSL_new(tls));
            SSL_set_fd(m_ssl.get(), fd);
            m_ok = SSL_accept(m_ssl.get()) == 1;
        }
    }
    bool ok() const { return m_ok; }
    bool Read(std::string& out)
    {
        char buf[4096];
        const int n =
            m_ssl ? SSL_read(m_ssl.get(), buf, sizeof buf) : static_cast<int>(recv(m_fd, buf, sizeof buf, 0));
        if (n <= 0)
            return false;
        out.append(buf, static_cast<size_t>(n));
        return true;
    }
    void Write(const std::string& bytes)
    {
        if (m_ssl)
            SSL_write(m_ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
        else
            SendAll(m_fd, bytes);
    }
    ~Stream()
    {
        if (m_ssl && m_ok)
            SSL_shutdown(m_ssl.get());
    }

private:
    const int m_fd;
    std::unique_ptr<SSL, void (*)(SSL*)> m_ssl{nullptr, SSL_free};
    bool m_ok = true;
};

bool ReadRequest(Stream& stream, HttpRequest& request)
{
    std::string bytes;
    size_t end;
    while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
        // A TLS hello to a plain service gets the close at once.
        if (!stream.Read(bytes) || bytes[0] == '\x16')
            return false;
    }
    const std::string head = bytes.substr(0, end);
    std::string body = bytes.substr(end + 4);
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    request.method = first.substr(0, first.find(' '));
    const size_t path_at = first.find(' ') + 1;
    request.path = first.substr(path_at, first.find(' ', path_at) - path_at);
    while (line_end != std::string::npos) {
        const size_t from = line_end + 2;
        line_end = head.find("\r\n", from);
        const std::string line =
            head.substr(from, line_end == std::string::npos ? std::string::npos : line_end - from);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        request.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    const size_t length =
        request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
    while (body.size() < length) {
        if (!stream.Read(body))
            return false;
    }
    request.body = body;
    return true;
}

std::string Response(const std::string& status, const std::string& type, const std::string& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

SSL_CTX* ServerContext(const std::string& cert, const std::string& key)
{
    if (cert.empty())
        return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx, cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM);
    return ctx;
}

} // namespace

LookupService::LookupService(const std::string& address, const std::string& cert, const std::string& key)
    : m_address(address), m_tls(ServerContext(cert, key), SSL_CTX_free),
      m_server([this](int fd, const std::atomic<bool>& stop) { Serve(fd, stop); }, address)
{
    // A client that gave up on its request must not end the test with its close.
    signal(SIGPIPE, SIG_IGN);
}

void LookupService::Script(const std::string& command, const std::string& body, int delay_ms)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_script[command] = {body, delay_ms};
}

std::vector<HttpRequest> LookupService::requests() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void LookupService::Serve(int fd, const std::atomic<bool>& stop)
{
    Stream stream(fd, m_tls.get());
    HttpRequest request;
    if (!stream.ok() || !ReadRequest(stream, request))
        return;
    Json::Value parsed;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    reader->parse(request.body.data(), request.body.data() + request.body.size(), &parsed, &errors);
    const std::string command = parsed.isObject() ? parsed.get("command", "").asString() : "";
    Answer answer;
    bool scripted = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        const auto found = m_script.find(command);
        scripted = found != m_script.end();
        if (scripted)
            answer = found->second;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer.delay_ms);
    while (!stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stream.Write(scripted ? Response("200 OK", "application/json", answer.body)
                          : Response("404 Not Found", "text/html", "<html>no such command</html>"));
}

StandInPunchDaemon::StandInPunchDaemon(Answer answer)
    : m_answer(std::move(answer)), m_server([this](int fd, const std::atomic<bool>&) {
          IPCSender sender;
          PObject request;
          if (sender.assign(::dup(fd)) != 0 || sender.recv(request) != 0)
              return;
          {
              const std::lock_guard<std::mutex> lock(m_mutex);
              m_requests.push_back(request);
          }
          sender.send(m_answer(request));
      })
{
}

std::vector<PObject> StandInPunchDaemon::requests() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::vector<std::string> StandInPunchDaemon::actions() const
{
    std::vector<std::string> out;
    for (const PObject& request : requests())
        out.push_back(request["action"].asString().str());
    return out;
}

TcpForwarder::TcpForwarder(const std::string& target_address, uint16_t target_port,
                           const std::string& address, int delay_ms)
    : m_server(
          [this, target_address, target_port, delay_ms](int fd, const std::atomic<bool>& stop) {
              ++m_connections;
              std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
              const UniqueFd target(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
              sockaddr_in addr{};
              addr.sin_family = AF_INET;
              addr.sin_port = htons(target_port);
              if (inet_pton(AF_INET, target_address.c_str(), &addr.sin_addr) == 1 &&
                  connect(target.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
                  RelayBytes(fd, target.get(), stop);
          },
          address)
{
}

PunchedPath::PunchedPath(const std::string& target_address, uint16_t target_port)
    : punched(target_address, target_port), daemon([this](const PObject&) {
          PObject reply;
          reply["ret"] = 0;
          reply["status_code"] = static_cast<int32_t>(PunchDaemonCodes::SC_Punched);
          reply["port"] = static_cast<uint64_t>(punched.port());
          return reply;
      })
{
}

} // namespace dvtest
