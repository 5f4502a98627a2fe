#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace dvtest {

// Certificates made with the openssl command:
// a CA; a server certificate it signed whose common name is wrong.example
// and whose alternative names are files.example.net and localhost; one it
// signed for elsewhere.example alone, a trusted certificate of another
// host; one it signed for the loopback addresses alone (IP:127.0.0.1 and
// IP:::1, common name 127.0.0.1, no DNS name); and two self-signed
// certificates for localhost with different keys.
// Each pair serves a test server as its --cert and --key.
//
// Their six RSA keys take some two seconds of CPU, more than most tests
// that use them, and CTest runs every test in a process of its own: where
// DV_TEST_CERTIFICATES names a folder (CTest gives every test one in the
// build folder), the processes share one set made on the day, else each
// process makes its own. A set is valid for two days and used only on the
// day it was made.
class TestCertificates {
public:
    static const TestCertificates& Get()
    {
        static const std::unique_ptr<TestCertificates> made(new TestCertificates());
        return *made;
    }

    std::string path(const std::string& name) const { return m_folder + "/" + name; }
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
        // Other processes may read the same set meanwhile.
        const TempDir scratch;
        const std::string out = scratch / "printed.txt";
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
        const char* shared = std::getenv("DV_TEST_CERTIFICATES");
        if (shared && *shared) {
            m_folder = SharedSet(shared);
        } else {
            m_own = std::make_unique<TempDir>();
            m_folder = m_own->path();
            Make(m_folder);
        }
    }

    // The set of the day under root, made by the first process that asks
    // while the others wait for it; a set is whole once it has its name.
    static std::string SharedSet(const std::string& root)
    {
        const long day = static_cast<long>(std::time(nullptr) / 86400);
        const std::string folder = root + "/" + std::to_string(day);
        if (std::filesystem::exists(folder)) {
            return folder;
        }
        if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "cannot make " << root << ": " << strerror(errno);
            return folder;
        }
        const int lock = ::open((root + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            ADD_FAILURE() << "cannot lock " << root << ": " << strerror(errno);
        } else if (!std::filesystem::exists(folder)) {
            const std::string making = folder + ".making";
            std::error_code ignored;
            std::filesystem::remove_all(making, ignored);
            if (::mkdir(making.c_str(), 0700) == 0 && Make(making) &&
                std::rename(making.c_str(), folder.c_str()) == 0) {
                // Older sets than yesterday's serve no run still going.
                for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
                    const std::string name = entry.path().filename();
                    if (name.find_first_not_of("0123456789") == std::string::npos &&
                        std::stol(name) < day - 1) {
                        std::filesystem::remove_all(entry.path(), ignored);
                    }
                }
            } else {
                ADD_FAILURE() << "cannot make the certificates in " << making;
            }
        }
        if (lock >= 0) {
            ::close(lock);
        }
        return folder;
    }

    static bool Make(const std::string& d)
    {
        bool ok = true;
        WriteFile(d + "/server.ext", "subjectAltName=DNS:files.example.net,DNS:localhost\n");
        WriteFile(d + "/elsewhere.ext", "subjectAltName=DNS:elsewhere.example\n");
        WriteFile(d + "/address.ext", "subjectAltName=IP:127.0.0.1,IP:::1\n");
        ok &= Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Driftvale Test CA'"
                  " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                  " -keyout '" +
                  d + "/ca.key' -out '" + d + "/ca.pem'");
        ok &= Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=wrong.example' -keyout '" + d +
                  "/server.key' -out '" + d + "/server.csr'");
        ok &= Run("openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
                  "/ca.key' -CAcreateserial -extfile '" + d + "/server.ext' -out '" + d + "/server.pem'");
        ok &= Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=elsewhere.example' -keyout '" + d +
                  "/elsewhere.key' -out '" + d + "/elsewhere.csr'");
        ok &= Run("openssl x509 -req -days 2 -in '" + d + "/elsewhere.csr' -CA '" + d + "/ca.pem' -CAkey '" +
                  d + "/ca.key' -CAcreateserial -extfile '" + d + "/elsewhere.ext' -out '" + d +
                  "/elsewhere.pem'");
        ok &= Run("openssl req -newkey rsa:2048 -nodes -subj '/CN=127.0.0.1' -keyout '" + d +
                  "/address.key' -out '" + d + "/address.csr'");
        ok &=
            Run("openssl x509 -req -days 2 -in '" + d + "/address.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
                "/ca.key' -CAcreateserial -extfile '" + d + "/address.ext' -out '" + d + "/address.pem'");
        for (const char* name : {"self", "other"}) {
            ok &= Run(std::string("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=localhost'") +
                      " -keyout '" + d + "/" + name + ".key' -out '" + d + "/" + name + ".pem'");
        }
        return ok;
    }

    static bool Run(const std::string& command)
    {
        const std::string quiet = command + " 2>/dev/null";
        if (std::system(quiet.c_str()) != 0) {
            ADD_FAILURE() << "failed: " << command;
            return false;
        }
        return true;
    }

    std::unique_ptr<TempDir> m_own;
    std::string m_folder;
};

inline const TestCertificates& Certs()
{
    return TestCertificates::Get();
}

} // namespace dvtest
