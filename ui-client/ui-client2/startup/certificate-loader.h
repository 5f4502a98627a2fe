#pragma once

#include <QDateTime>
#include <QList>
#include <QSslCertificate>
#include <QString>

// The bundle of trusted certificate authorities that driftvale-ui and the
// daemon check servers against ("certs.pem" in the data folder): rebuilt at
// each start from the authorities the system trusts, expired ones left out.
class CertificateLoader {
public:
    explicit CertificateLoader(const QString& path);

    // Rebuilds the bundle from the system's authorities: 0, or a negative
    // errno when it cannot be written, which keeps the file as it was.
    int syncNow();
    // The same from the given authorities at the given time; the bundle is
    // replaced whole through a temporary file, so a reader never sees a part.
    int syncFrom(const QList<QSslCertificate>& authorities, const QDateTime& now);

private:
    // Authorities the client trusts besides the system's: none.
    static QList<QSslCertificate> getOtherCerts();

    QString m_store_path;
};
