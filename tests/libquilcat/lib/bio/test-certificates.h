#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace dvtest {

// Certificates made once per test process with the openssl command:
// a CA; a server certificate it signed whose common name is wrong.example
// and whose alternative names are files.example.net and localhost; one it
// signed for elsewhere.example alone, a trusted certificate of another
// host; one it signed for the loopback addresses alone (IP:127.0.0.1 and
// IP:::1, common name 127.0.0.1, no DNS name); and two self-signed
// certificates for localhost with different keys.
// Each pair serves a test server as its --cert and --key.
class TestCertificates {
public:
    static const TestCertificates& Get()
    {
        static const std::unique_ptr<TestCertificates> made(new TestCertificates());
        return *made;
    }

    std::string path(const std::string& name) const { return m_dir / name; }
    std::string ca() const { return path("ca.pem"); }
    std::string serverCert() const { return path("server.pem"); }
    std::string serverKey() const { return path("server.key"); }
    std::string selfCert() const { return path("self.pem"); }
    std::string selfKey() const { return path("self.key"); }
    std::string otherCert() const { return path("other.pem"); }
    std::string otherKey() const { return path("other.key"); }
    std::string elsewhereCert() const { return path("elsewhere.pem"); }
    std::string elsewhereKey() const { return path("elsewhere.key"); }
    std::string addressCert() const { return path("address.pem"); }
    std::string addressKey() const { return path("address.key"); }

    // The certificate's signature value as the openssl command prints it,
    // with the line breaks and indentation taken out.
    std::string printedSignature(const std::string& cert) const
    {
        const std::string out = path("printed.txt");
        Run("openssl x509 -noout -text -in '" + cert + "' > '" + out + "'");
        const std::string text = ReadFile(out);
        const size_t at = text.rfind("Signature Value:");
        std::string hex;
        for (size_t i = text.find('\n', at); i < text.size(); ++i) {
            const char c = text[i];
            if (c != ' ' && c != '\n') {
                hex += c;
            }
        }
        return hex;
    }

private:
    TestCertificates()
    {
        const std::string d = m_dir.path();
        WriteFile(d + "/server.ext", "subjectAltName=DNS:files.example.net,DNS:localhost\n");
        WriteFile(d + "/elsewhere.ext", "subjectAltName=DNS:elsewhere.example\n");
        WriteFile(d + "/address.ext", "subjectAltName=IP:127.0.0.1,IP:::1\n");
        Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Driftvale Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
            " -keyout '" +
            d + "/ca.key' -out '" + d + "/ca.pem'");
        Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=wrong.example' -keyout '" + d +
            "/server.key' -out '" + d + "/server.csr'");
        Run("openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
            "/ca.key' -CAcreateserial -extfile '" + d + "/server.ext' -out '" + d + "/server.pem'");
        Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=elsewhere.example' -keyout '" + d +
            "/elsewhere.key' -out '" + d + "/elsewhere.csr'");
        Run("openssl x509 -req -days 2 -in '" + d + "/elsewhere.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
            "/ca.key' -CAcreateserial -extfile '" + d + "/elsewhere.ext' -out '" + d + "/elsewhere.pem'");
        Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout '" + d +
            "/address.key' -out '" + d + "/address.csr'");
        Run("openssl x509 -req -days 2 -in '" + d + "/address.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
            "/ca.key' -CAcreateserial -extfile '" + d + "/address.ext' -out '" + d + "/address.pem'");
        for (const char* name : {"self", "other"}) {
            Run(std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=localhost'") +
                " -keyout '" + d + "/" + name + ".key' -out '" + d + "/" + name + ".pem'");
        }
    }

    static void Run(const std::string& command)
    {
        const std::string quiet = command + " 2>/dev/null";
        if (std::system(quiet.c_str()) != 0) {
            ADD_FAILURE() << "failed: " << command;
        }
    }

    TempDir m_dir;
};

inline const TestCertificates& Certs()
{
    return TestCertificates::Get();
}

} // namespace dvtest
