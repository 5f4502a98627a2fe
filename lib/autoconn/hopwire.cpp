/*
 * Sends one JSON command to a web service by HTTP POST and hands back the JSON reply. The setters
 * only store values; they reach curl when PostHttpRequest resets the handle and applies them
 * afresh. GetServerInfo and RequestTunnel differ only in the command they give to Post, which
 * builds the request and the URL. The reply gathers in a ReplyBuffer through WriteToStream and
 * goes to ParseReply once the transfer has succeeded. A failure gives -1 and leaves response as it
 * was.
 */
#include "lib/autoconn/hopwire.h"

#include <json/reader.h>
#include <json/writer.h>

#include "lib/autoconn/autoconn-internal.h"
#include "lib/log/logger.h"
#include "lib/util/names.h"

namespace {

// Owns one string from curl_easy_escape, so that the early returns free it too. A copy would free
// the same text twice.
struct CurlString {
    char* text;
    ~CurlString() { curl_free(text); }
};

// Collects the body up to the reply limit; a larger body fails the transfer.
struct ReplyBuffer {
    std::string body;
    bool too_large = false;
};
} // namespace

Hopwire::Hopwire() : m_curl(curl_easy_init(), curl_easy_cleanup)
{
    Clear();
}

Hopwire::~Hopwire() = default;

// The HTTPS settings are not touched here: a cleared object keeps its scheme, verification and
// authorities file.
void Hopwire::Clear()
{
    m_server_name = kDefaultEndpoint;
    m_timeout = kDefaultTimeout;
    m_server_id.clear();
    ClearProxy();
}

void Hopwire::SetProxy(const std::string& server, long port, const std::string& username,
                       const std::string& password)
{
    m_proxy_server = server;
    m_proxy_port = port;
    m_proxy_username = username;
    m_proxy_password = password;
}

void Hopwire::ClearProxy()
{
    m_proxy_server.clear();
    m_proxy_port = -1;
    m_proxy_username.clear();
    m_proxy_password.clear();
}

void Hopwire::SetHTTPS(bool use_https, bool verify_server, const std::string& ca_file)
{
    m_use_https = use_https;
    m_verify_server = use_https && verify_server;
    m_ca_file = ca_file;
}

void Hopwire::SetServer(const std::string& name)
{
    m_server_name = name;
}

void Hopwire::SetServerToGlobal(const std::string& global_endpoint)
{
    m_server_name = global_endpoint;
}

std::string Hopwire::MakeURL(const std::string& address) const
{
    return std::string(m_use_https ? "https" : "http") + "://" + address + "/Serv.php";
}

int Hopwire::ParseReply(const std::string& body, Json::Value& response)
{
    if (body.size() > kMaxReplyBytes) {
        LOG_ERROR(kLog, "Json::Reader: reply of %zu bytes is over the limit", body.size());
        return -1;
    }
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    if (!reader->parse(body.data(), body.data() + body.size(), &parsed, &errors)) {
        LOG_ERROR(kLog, "Json::Reader: %s", errors.c_str());
        return -1;
    }
    // Parsing into a local value and swapping at the end keeps a half-parsed reply out of
    // response.
    response.swap(parsed);
    return 0;
}

size_t Hopwire::WriteToStream(char* ptr, size_t size, size_t nmemb, void* data)
{
    auto* reply = static_cast<ReplyBuffer*>(data);
    const size_t bytes = size * nmemb;
    // Returning a count other than the one offered makes curl stop with a write error. The limit
    // is 1048576 bytes: with 1048000 held, a chunk of 1000 would make 1049000 and is refused
    // whole.
    if (reply->body.size() + bytes > kMaxReplyBytes) {
        reply->too_large = true;
        return 0;
    }
    reply->body.append(ptr, bytes);
    return bytes;
}

int Hopwire::PostHttpRequest(const std::string& url, const Json::Value& request, Json::Value& response)
{
    // The compact writer: no white space, members in key order.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string body = Json::writeString(builder, request) + "\n";
    CURL* curl = m_curl.get();
    if (curl == nullptr) {
        LOG_ERROR(kLog, "curl_easy_init failed");
        return -1;
    }
    // The reset drops the options of the last request but keeps curl's open connections and
    // caches, so a later request can still reuse them.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_curl_error);
    if (!m_proxy_server.empty()) {
        // curl reads the proxy as a URL's host.
        curl_easy_setopt(curl, CURLOPT_PROXY, UrlHost(m_proxy_server).c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, m_proxy_port);
        if (!m_proxy_username.empty()) {
            // curl splits the credentials at the first colon and URL-decodes both halves, so a
            // user "a:b" has to go in as "a%3Ab" to stay whole.
            const CurlString user{
                curl_easy_escape(curl, m_proxy_username.c_str(), static_cast<int>(m_proxy_username.size()))};
            if (user.text == nullptr) {
                LOG_ERROR(kLog, "Failed in 'curl_easy_escape' when url-encoding proxy user '%s'",
                          m_proxy_username.c_str());
                return -1;
            }
            const CurlString password{
                curl_easy_escape(curl, m_proxy_password.c_str(), static_cast<int>(m_proxy_password.size()))};
            if (password.text == nullptr) {
                LOG_ERROR(kLog,
                          "Failed in 'curl_easy_escape' when url-encoding the password of proxy user '%s'",
                          m_proxy_username.c_str());
                return -1;
            }
            const std::string credentials = std::string(user.text) + ":" + password.text;
            curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        LOG_DEBUG(kLog, "Use proxy '%s' '%ld' '%s'", m_proxy_server.c_str(), m_proxy_port,
                  m_proxy_username.c_str());
    }
    ReplyBuffer reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Hopwire::WriteToStream);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    // curl keeps this pointer without copying the data, so body must live until curl_easy_perform
    // returns. String options such as the URL are copied.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    if (m_use_https) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, m_verify_server ? 1L : 0L);
        // The value 2 asks for the certificate's name to match the host; VERIFYPEER alone checks
        // only the chain of signatures.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, m_verify_server ? 2L : 0L);
        if (!m_ca_file.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, m_ca_file.c_str());
    }
    if (m_timeout != 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(m_timeout));
    const CURLcode code = curl_easy_perform(curl);
    // Tested before code, because a refused chunk also makes the transfer fail and the size is the
    // real cause.
    if (reply.too_large) {
        LOG_ERROR(kLog, "Json::Reader: reply is over %zu bytes", kMaxReplyBytes);
        return -1;
    }
    if (code != CURLE_OK) {
        LOG_ERROR(kLog, "curl_easy_perform: %s (%d)", curl_easy_strerror(code), static_cast<int>(code));
        return -1;
    }
    return ParseReply(reply.body, response);
}

int Hopwire::Post(const std::string& command, Json::Value& response)
{
    // For server id "abc", GetServerInfo sends
    // {"command":"get_server_info","id":"driftvale","serverID":"abc","version":1} and a newline.
    Json::Value request(Json::objectValue);
    request["command"] = command;
    request["id"] = "driftvale";
    request["serverID"] = m_server_id;
    request["version"] = 1;
    return PostHttpRequest(MakeURL(m_server_name), request, response);
}

int Hopwire::GetServerInfo(Json::Value& response)
{
    return Post("get_server_info", response);
}

int Hopwire::RequestTunnel(Json::Value& response)
{
    return Post("request_tunnel", response);
}
