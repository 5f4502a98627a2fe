#include "ui-client/driftvale-updater/tls-trust.h"

#include <QSslCertificate>

QSslConfiguration UpdaterTlsConfiguration(const QString& ca_file)
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Without a file of its own, the system's authorities are looked up as
    // a handshake needs them; a list of CAs set here replaces that lookup,
    // so it must hold the whole system store, parsed up front (some 100 ms).
    if (ca_file.isEmpty())
        return conf;
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    cas += QSslCertificate::fromPath(ca_file, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    conf.setCaCertificates(cas);
    return conf;
}
