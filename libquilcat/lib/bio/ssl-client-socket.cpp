/*
 * Connects as a TLS client and decides after the handshake whether the server is the expected one.
 * load picks a shared context, runs attachAndHandshake, which calls back into configureConnection,
 * then copies the certificate's signature and DER bytes and makes the checks. The pin is compared
 * first; the chain and host name follow only while verification is on. A failed check destroys the
 * connection but keeps the copies, so a caller can still show what the server presented. The
 * setters only store values, so they must run before load to affect it.
 */
#include "libquilcat/lib/bio/ssl-client-socket.h"

#include <arpa/inet.h>

#include <openssl/x509v3.h>

#include <memory>

#include "libquilcat/lib/bio/ssl-context-cache.h"

namespace DriftvaleApplication {

namespace {

// Folds only A to Z, so the result does not depend on the process's locale.
bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// A certificate name as UTF-8, whatever string type it is stored as; false
// when it cannot be converted.
bool NameText(const ASN1_STRING* name, std::string& out)
{
    unsigned char* utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, name);
    if (len < 0) {
        return false;
    }
    // The explicit length keeps a zero byte inside the name, so such a name cannot match by its
    // first part alone.
    out.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(len));
    OPENSSL_free(utf8);
    return true;
}

// Server name indication carries host names only, never address texts.

// The certificate's signature value as lower-case hex pairs joined by
// colons; empty without a certificate.
std::string SignatureText(const X509* cert)
{
    std::string out;
    if (cert == nullptr) {
        return out;
    }
    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(&signature, &algorithm, cert);
    if (signature == nullptr) {
        return out;
    }
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* const bytes = ASN1_STRING_get0_data(signature);
    const int len = ASN1_STRING_length(signature);
    // Two digits and a colon for each byte, one character more than needed: bytes 0x0a 0xff give
    // "0a:ff".
    out.reserve(static_cast<size_t>(len) * 3);
    for (int i = 0; i < len; ++i) {
        if (i > 0) {
            out += ':';
        }
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0f];
    }
    return out;
}

std::string DerBytes(const X509* cert)
{
    if (cert == nullptr) {
        return std::string();
    }
    // A null pointer makes i2d_X509 allocate the output, which is released once copied.
    unsigned char* der = nullptr;
    const int len = i2d_X509(cert, &der);
    if (len <= 0) {
        return std::string();
    }
    std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
    return out;
}

// The address text's bytes in network order (4 or 16); empty for a name.
std::string AddressBytes(const std::string& host)
{
    std::string bare = host;
    // Strips the brackets an address carries in a URL: "[::1]" becomes "::1" and gives 16 bytes.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
        bare = bare.substr(1, bare.size() - 2);
    }
    unsigned char bytes[sizeof(in6_addr)] = {};
    if (inet_pton(AF_INET, bare.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<const char*>(bytes), sizeof(in_addr));
    }
    if (inet_pton(AF_INET6, bare.c_str(), bytes) == 1) {
        return std::string(reinterpret_cast<const char*>(bytes), sizeof(in6_addr));
    }
    return std::string();
}

struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};

// Whether one of the certificate's subject alternative names passes the test.
template <typename Test>
bool AnyAlternativeName(const X509* cert, Test test)
{
    const std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    // Null covers a certificate without the extension and one whose extension cannot be decoded;
    // neither matches.
    if (!names) {
        return false;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        if (test(*sk_GENERAL_NAME_value(names.get(), i))) {
            return true;
        }
    }
    return false;
}

} // namespace

SslClientSocket::SslClientSocket() : SslSocket(nullptr) {}

int SslClientSocket::configureConnection(SSL* ssl)
{
    // Set on this connection alone, since the context is shared with other streams.
    if (m_verify_callback != nullptr) {
        SSL_set_verify(ssl, SSL_VERIFY_NONE, m_verify_callback);
    }
    // An address skips the name indication; failing to set it for a name makes attachAndHandshake
    // give up before the handshake.
    if (!m_hostname.empty() && AddressBytes(m_hostname).empty() &&
        SSL_set_tlsext_host_name(ssl, m_hostname.c_str()) != 1) {
        return -1;
    }
    return 0;
}

int SslClientSocket::load(IOBase& io)
{
    // Cleared first, so a failed handshake does not leave the previous server's values behind.
    m_peer_signature.clear();
    m_peer_certificate.clear();
    // Chosen now that the checks this stream makes are settled: one that
    // checks no chain loads no authorities.
    setContext(m_need_verify ? SslContextCache::acquireClient(m_ca_path)
                             : SslContextCache::acquireWithoutAuthorities());
    if (attachAndHandshake(io, true) != 0) {
        return -1;
    }
    // Copied before the checks, because verifySignature compares this text and destroySsl ends
    // access to the certificate.
    m_peer_signature = SignatureText(SSL_get0_peer_certificate(getSsl()));
    m_peer_certificate = DerBytes(SSL_get0_peer_certificate(getSsl()));
    // Runs even with verification off, so a pin alone can identify a self-signed server.
    if (verifySignature() != 0) {
        destroySsl();
        setError(BIO_ERR_SSL_SIGNATURE);
        return -1;
    }
    if (!m_need_verify) {
        return 0;
    }
    if (verifyResult() != 0 || verifyHostname() != 0) {
        destroySsl();
        setError(BIO_ERR_SSL_VERIFY);
        return -1;
    }
    return 0;
}

void SslClientSocket::setVerifyCa(const std::string& path)
{
    m_ca_path = path;
}

void SslClientSocket::setVerifyCallback(SSL_verify_cb callback)
{
    m_verify_callback = callback;
}

int SslClientSocket::verifyResult() const
{
    // OpenSSL reports success for a peer without a certificate; that is no
    // verified chain.
    if (getSsl() == nullptr || SSL_get0_peer_certificate(getSsl()) == nullptr) {
        return -1;
    }
    return SSL_get_verify_result(getSsl()) == X509_V_OK ? 0 : -1;
}

int SslClientSocket::verifyHostname() const
{
    if (m_hostname.empty()) {
        return 0;
    }
    const X509* const cert = getSsl() != nullptr ? SSL_get0_peer_certificate(getSsl()) : nullptr;
    if (cert == nullptr) {
        return -1;
    }
    const std::string address = AddressBytes(m_hostname);
    if (!address.empty()) {
        return matchAddressName(cert, address) ? 0 : -1;
    }
    return matchSubjectCommonName(cert) || matchSubjectAlternativeName(cert) ? 0 : -1;
}

int SslClientSocket::verifySignature() const
{
    if (m_signature.empty()) {
        return 0;
    }
    std::string peer;
    getPeerSSLSignature(peer);
    return peer == m_signature ? 0 : -1;
}

int SslClientSocket::getPeerSSLSignature(std::string& out) const
{
    out = m_peer_signature;
    return 0;
}

bool SslClientSocket::matchSubjectCommonName(const X509* cert) const
{
    const X509_NAME* const subject = X509_get_subject_name(cert);
    // Starting from -1 finds the first common name; later ones are not looked at.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return false;
    }
    std::string name;
    return NameText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)), name) &&
           matchHostname(name);
}

bool SslClientSocket::matchSubjectAlternativeName(const X509* cert) const
{
    return AnyAlternativeName(cert, [this](const GENERAL_NAME& entry) {
        std::string name;
        // The type is tested first, since entry.d is a union and only a DNS entry holds dNSName.
        return entry.type == GEN_DNS && NameText(entry.d.dNSName, name) && matchHostname(name);
    });
}

bool SslClientSocket::matchAddressName(const X509* cert, const std::string& address)
{
    return AnyAlternativeName(cert, [&address](const GENERAL_NAME& entry) {
        if (entry.type != GEN_IPADD) {
            return false;
        }
        const ASN1_OCTET_STRING* const ip = entry.d.iPAddress;
        // Equal lengths are required first, so compare reads exactly address.size() bytes and a
        // 4-byte address cannot match a 16-byte one.
        return static_cast<size_t>(ASN1_STRING_length(ip)) == address.size() &&
               address.compare(0, address.size(), reinterpret_cast<const char*>(ASN1_STRING_get0_data(ip)),
                               address.size()) == 0;
    });
}

bool SslClientSocket::matchHostname(const std::string& name) const
{
    // Only "*." opens a wildcard: a partial label such as "*foo." would
    // otherwise be read as covering "foo." in any name.
    if (name.size() > 2 && name[0] == '*' && name[1] == '.') {
        // For "*.example.com" the suffix is "example.com": hosts "example.com" and "a.example.com"
        // match, while "a.b.example.com" leaves "b.example.com" after its first dot and does not.
        const std::string suffix = name.substr(2);
        if (EqualsIgnoringCase(m_hostname, suffix)) {
            return true;
        }
        const size_t dot = m_hostname.find('.');
        return dot != std::string::npos && EqualsIgnoringCase(m_hostname.substr(dot + 1), suffix);
    }
    if (name == "*") {
        return false;
    }
    return EqualsIgnoringCase(name, m_hostname);
}

} // namespace DriftvaleApplication
