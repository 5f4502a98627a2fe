#pragma once

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <functional>
#include <string>

#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/update-service.h"

namespace dvtest {

// Runs the event loop until done holds or 10 s have passed.
inline bool RunUntil(const std::function<bool()>& done, int limit_ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit_ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// The updater's "ca_file" in these tests: it trusts the system and the
// test CA.
inline QString TestCaFile()
{
    return QString::fromStdString(TestCertificates::Get().ca());
}

// The update service with the test CA's localhost certificate.
struct TrustedService : UpdateService {
    TrustedService()
        : UpdateService(TestCertificates::Get().serverCert(), TestCertificates::Get().serverKey())
    {
    }
};

// The checksum the update service's lists give, as lower-case hex.
inline std::string Md5(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

} // namespace dvtest
