#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include <json/value.h>

#include "include/driftvale-version.h"

// The desktop client's client of the relay and address-lookup service: one
// JSON request per HTTP POST to "<scheme>://<endpoint>/Serv.php", one JSON
// reply. An object serves one lookup operation on one thread; every request
// starts from a reset handle, so nothing of an earlier one carries over.
class Hopwire {
public:
    // The service's fixed host names are settings; these placeholders
    // reach nothing until the client is configured.
    static constexpr const char* kGlobalEndpoint = "global.hopwire.invalid";
    static constexpr const char* kDefaultEndpoint = "default.hopwire.invalid";
    static constexpr const char* kUserAgent = "Quillmar/Driftvale-" DV_VERSION_TEXT;
    static constexpr unsigned int kDefaultTimeout = 15;
    // A reply larger than this is no reply.
    static constexpr size_t kMaxReplyBytes = 1 << 20;

    Hopwire();
    ~Hopwire();
    Hopwire(const Hopwire&) = delete;
    Hopwire& operator=(const Hopwire&) = delete;

    // Endpoint back to the default, time-out 15 s, no server id, no proxy.
    void Clear();
    void SetProxy(const std::string& server, long port, const std::string& username,
                  const std::string& password);
    void ClearProxy();
    // Verification is meaningful only with HTTPS. ca_file: the authorities
    // to trust instead of the system's; empty for the system's.
    void SetHTTPS(bool use_https, bool verify_server, const std::string& ca_file = "");
    void SetServer(const std::string& name);
    void SetServerToGlobal(const std::string& global_endpoint = kGlobalEndpoint);
    // Seconds for the whole request; 0 for none.
    void SetTimeout(unsigned int timeout) { m_timeout = timeout; }
    void SetServerId(const std::string& server_id) { m_server_id = server_id; }

    std::string MakeURL(const std::string& address) const;
    // 0 with the reply parsed into response, else -1 after an ERROR line.
    static int ParseReply(const std::string& body, Json::Value& response);

    int PostHttpRequest(const std::string& url, const Json::Value& request, Json::Value& response);
    int GetServerInfo(Json::Value& response);
    int RequestTunnel(Json::Value& response);

private:
    int Post(const std::string& command, Json::Value& response);
    static size_t WriteToStream(char* ptr, size_t size, size_t nmemb, void* data);

    std::string m_server_name;
    std::string m_proxy_server;
    long m_proxy_port = -1;
    std::string m_proxy_username;
    std::string m_proxy_password;
    unsigned int m_timeout = kDefaultTimeout;
    std::string m_server_id;
    bool m_use_https = false;
    bool m_verify_server = false;
    std::string m_ca_file;
    std::unique_ptr<CURL, void (*)(CURL*)> m_curl;
    char m_curl_error[CURL_ERROR_SIZE] = {};
};
