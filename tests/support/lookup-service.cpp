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

// An empty cert leaves m_tls null, and Serve() passes that null on to HttpStream, which then
// speaks plain HTTP.
LookupService::LookupService(const std::string& address, const std::string& cert, const std::string& key)
    : m_address(address), m_tls(TlsServerContext(cert, key), SSL_CTX_free),
      m_server([this](int fd, const std::atomic<bool>& stop) { Serve(fd, stop); }, address)
{
    // A client that gave up on its request must not end the test with its close.
    signal(SIGPIPE, SIG_IGN);
}

void LookupService::Script(const std::string& command, const std::string& body, int delay_ms)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // A second script for the same command replaces the first. A request already waiting out its
    // delay keeps the answer it copied.
    m_script[command] = {body, delay_ms};
}

std::vector<HttpRequest> LookupService::requests() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void LookupService::Serve(int fd, const std::atomic<bool>& stop)
{
    HttpStream stream(fd, m_tls.get());
    HttpRequest request;
    // A failed TLS handshake or an incomplete request ends here and is not recorded.
    if (!stream.ok() || !ReadHttpRequest(stream, request))
        return;
    Json::Value parsed;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The parse result is not checked: a body that yields no JSON object gets an empty command, so
    // the request is still recorded and looked up.
    reader->parse(request.body.data(), request.body.data() + request.body.size(), &parsed, &errors);
    const std::string command = parsed.isObject() ? parsed.get("command", "").asString() : "";
    Answer answer;
    bool scripted = false;
    {
        // Recording and lookup share one lock, and the answer is copied out so that the delay
        // below holds up neither other connections nor Script().
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        const auto found = m_script.find(command);
        scripted = found != m_script.end();
        if (scripted)
            answer = found->second;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer.delay_ms);
    // Sleeping in 10 ms steps lets a stopping server cut a long delay short: with 5000 ms
    // scripted, the loop ends about 10 ms after stop is set.
    while (!stop && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stream.Write(scripted ? HttpResponse("200 OK", "application/json", answer.body)
                          : HttpResponse("404 Not Found", "text/html", "<html>no such command</html>"));
}

StandInPunchDaemon::StandInPunchDaemon(Answer answer)
    : m_answer(std::move(answer)), m_server([this](int fd, const std::atomic<bool>&) {
          IPCSender sender;
          PObject request;
          // The sender works on a duplicate descriptor, so closing that one leaves fd open for its
          // owner.
          if (sender.assign(::dup(fd)) != 0 || sender.recv(request) != 0)
              return;
          {
              const std::lock_guard<std::mutex> lock(m_mutex);
              m_requests.push_back(request);
          }
          // The callback runs after the lock is released, so it may call requests() or actions()
          // without a deadlock.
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
    // requests() returns a copy made under the lock, so the mutex is free while the strings are
    // built.
    for (const PObject& request : requests())
        out.push_back(request["action"].asString().str());
    return out;
}

TcpForwarder::TcpForwarder(const std::string& target_address, uint16_t target_port,
                           const std::string& address, int delay_ms)
    : m_server(
          [this, target_address, target_port, delay_ms](int fd, const std::atomic<bool>& stop) {
              // Counted before the delay and the connect, so connections() includes clients still
              // waiting and those whose target could not be reached.
              ++m_connections;
              std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
              const UniqueFd target(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
              sockaddr_in addr{};
              addr.sin_family = AF_INET;
              addr.sin_port = htons(target_port);
              // inet_pton returns 1 only for a valid dotted address. If that or the connect fails,
              // the handler returns without relaying anything.
              if (inet_pton(AF_INET, target_address.c_str(), &addr.sin_addr) == 1 &&
                  connect(target.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
                  RelayBytes(fd, target.get(), stop);
          },
          address)
{
}

// punched is declared before daemon, so its port exists before the daemon can answer. The reply
// ignores the request's content: with the forwarder on port 40001, every request gets ret 0 and
// port 40001.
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
