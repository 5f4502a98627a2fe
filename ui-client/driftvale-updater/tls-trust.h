#pragma once

#include <QSslConfiguration>
#include <QString>

// What the updater trusts: the system's authorities plus those of ca_file
// ("ca_file" of "update.conf"; none when empty), with the peer and its host
// name always verified.
QSslConfiguration UpdaterTlsConfiguration(const QString& ca_file);
