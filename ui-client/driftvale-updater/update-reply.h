#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// One file object of the update service's reply ("updater" or
// "update_pack"). A missing field, or one of the wrong kind, reads as empty.
struct UpdateFile {
    QString name;
    QString url;
    // MD5, 32 hexadecimal digits of either case.
    QString checksum;
    // SHA-256, 64 hexadecimal digits; optional, but checked when given.
    QString sha256;
    bool need_user_permit = false;
};

struct UpdateReply {
    // An empty object: no update is needed.
    bool empty = true;
    bool has_updater = false;
    UpdateFile updater;
    // "update_pack" is an object with at least one key.
    bool has_update_pack = false;
    UpdateFile update_pack;
    // Strings as they are; any other element is an empty argument.
    QStringList updater_args;
};

UpdateReply ReadUpdateReply(const QJsonObject& reply);

// A name a file may be saved under inside the download folder: not empty,
// not "." or "..", no "/" or NUL, at most 255 bytes.
bool IsSafeFileName(const QString& name);

// Only an https address with a host is ever fetched.
bool IsHttpsUrl(const QString& url);

// A digest of exactly `digits` hexadecimal digits.
bool IsHexDigest(const QString& text, int digits);
