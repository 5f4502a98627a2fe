/*
 * Writes the CA certificates the system trusts to one PEM file, leaving out those whose expiry day
 * has passed in local time. syncNow supplies the list and the current time; syncFrom filters,
 * joins and writes.
 */
#include "ui-client/ui-client2/startup/certificate-loader.h"

#include <QSslConfiguration>

#include "lib/fsbase/atomic-file.h"
#include "lib/log/logger.h"

namespace {
const char kCertLog[] = "cert_debug";
}

CertificateLoader::CertificateLoader(const QString& path) : m_store_path(path) {}

int CertificateLoader::syncNow()
{
    return syncFrom(QSslConfiguration::systemCaCertificates() + getOtherCerts(),
                    QDateTime::currentDateTime());
}

int CertificateLoader::syncFrom(const QList<QSslCertificate>& authorities, const QDateTime& now)
{
    QByteArray bundle;
    // On 10 May, an expiry on 10 May gives 0 days and stays, while 9 May gives -1 and is dropped.
    for (const QSslCertificate& cert : authorities) {
        // Whole calendar days, so one that expires later today stays in.
        if (now.date().daysTo(cert.expiryDate().toLocalTime().date()) < 0) {
            LOG_DEBUG(kCertLog, "Certificate %s is expired. Drop at load time",
                      cert.toText().toUtf8().constData());
            continue;
        }
        bundle += cert.toPem();
    }
    // With no certificate left, this still runs and stores zero bytes.
    const int ret = WriteFileAtomic(m_store_path.toStdString(), bundle.constData(), size_t(bundle.size()));
    if (ret < 0) {
        LOG_ERROR(kCertLog, "write '%s' failed (%d), the old bundle stays", m_store_path.toUtf8().constData(),
                  ret);
    }
    return ret;
}

QList<QSslCertificate> CertificateLoader::getOtherCerts()
{
    return {};
}
