#pragma once

#include <string>

#include "libquilcat/lib/bio/ssl-socket.h"

namespace DriftvaleApplication {

// The client role of a TLS stream. It checks the server two independent ways:
// the certificate chain and host name (while verification is on), and the
// pinned certificate signature (whenever one is set), which is how a user who
// accepted a self-signed server once is warned when its certificate changes.
class SslClientSocket : public SslSocket {
public:
    // Verification on, no host name, no pin.
    SslClientSocket();

    // Runs the handshake over io, then the checks: 0; -1 with error -100 (not
    // a Socket), -102 (pin differs), -101 (chain or host name) or the
    // handshake's error.
    int load(IOBase& io) override;

    void setVerify(bool on) { m_need_verify = on; }
    // The PEM file of the certificate authorities to accept instead of the
    // system's; the context for it is shared with every stream that names
    // the same file (SslContextCache), and read only by a stream that
    // verifies.
    void setVerifyCa(const std::string& path);
    // The name the certificate must carry; when it is a name rather than an
    // address it also goes to the server as the name indication, so that a
    // server with several names presents the right certificate. An address
    // text (IPv4, IPv6, bracketed or not) matches only an IP address among
    // the alternative names, byte for byte: never a DNS name, the common
    // name or a wildcard.
    void setVerifyHostname(const std::string& name) { m_hostname = name; }
    // The pinned signature in the text form of getPeerSSLSignature.
    void setVerifySignature(const std::string& text) { m_signature = text; }
    // Installs a chain callback in the mode that never stops the handshake;
    // verifyResult reads the chain's outcome afterwards.
    void setVerifyCallback(SSL_verify_cb callback);

    // 0 when the peer presented a certificate whose chain verified, else -1.
    int verifyResult() const;
    // 0 when the host name matches or none is set, else -1.
    int verifyHostname() const;
    // 0 when no pin is set or the peer's signature equals it, else -1.
    int verifySignature() const;
    // The signature value of the certificate the peer presented at the last
    // load, as lower-case hex pairs joined by colons (empty without one),
    // also after the checks refused it; returns 0.
    int getPeerSSLSignature(std::string& out) const;
    // The DER bytes of that certificate (empty without one), for the user
    // to compare its fingerprint with the one the server's owner knows.
    const std::string& peerCertificate() const { return m_peer_certificate; }

protected:
    // The verify callback and the server name indication.
    int configureConnection(SSL* ssl) override;
    bool matchSubjectCommonName(const X509* cert) const;
    bool matchSubjectAlternativeName(const X509* cert) const;
    // One certificate name against the host name, ignoring letter case; a
    // leading "*." stands for exactly one leftmost label or for none.
    bool matchHostname(const std::string& name) const;
    // address: the bytes of an address, 4 or 16.
    static bool matchAddressName(const X509* cert, const std::string& address);

private:
    bool m_need_verify = true;
    // "" for the system's authorities.
    std::string m_ca_path;
    std::string m_hostname;
    std::string m_signature;
    std::string m_peer_signature;
    std::string m_peer_certificate;
    SSL_verify_cb m_verify_callback = nullptr;
};

} // namespace DriftvaleApplication
