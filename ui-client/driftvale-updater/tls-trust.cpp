#include "ui-client/driftvale-updater/tls-trust.h"

#include <QSslCertificate>

QSslConfiguration UpdaterTlsConfiguration(const QString& ca_file)
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    if (!ca_file.isEmpty())
        cas += QSslCertificate::fromPath(ca_file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    conf.setCaCertificates(cas);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return conf;
}
