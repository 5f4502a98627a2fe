/*
 * Turns the service's JSON reply into plain structs and offers checks for file names, addresses
 * and digests. Reading never fails, as unusable fields turn empty, and it runs none of the checks
 * itself, so they are left to the caller.
 */
#include "ui-client/driftvale-updater/update-reply.h"

#include <QJsonArray>
#include <QUrl>

namespace {

UpdateFile ReadFile(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    UpdateFile file;
    file.name = object.value("name").toString();
    file.url = object.value("url").toString();
    file.checksum = object.value("checksum").toString();
    file.sha256 = object.value("sha256").toString();
    // Only a JSON true counts; the string "true" or the number 1 reads as false.
    file.need_user_permit = object.value("need_user_permit").toBool(false);
    return file;
}

} // namespace

UpdateReply ReadUpdateReply(const QJsonObject& reply)
{
    UpdateReply read;
    read.empty = reply.isEmpty();
    // An empty "updater" object still sets this, with empty fields, unlike the pack below.
    read.has_updater = reply.value("updater").isObject();
    read.updater = ReadFile(reply.value("updater"));
    // An empty "update_pack" names no pack.
    read.has_update_pack = !reply.value("update_pack").toObject().isEmpty();
    read.update_pack = ReadFile(reply.value("update_pack"));
    for (const QJsonValue& arg : reply.value("updater_args").toArray())
        read.updater_args << arg.toString();
    return read;
}

bool IsSafeFileName(const QString& name)
{
    // The limit is on UTF-8 bytes: 100 three-byte characters make 300 and are refused.
    const QByteArray bytes = name.toUtf8();
    return !bytes.isEmpty() && bytes != "." && bytes != ".." && bytes.size() <= 255 && !bytes.contains('/') &&
           !bytes.contains('\0');
}

bool IsHttpsUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == "https" && !parsed.host().isEmpty();
}

bool IsHexDigest(const QString& text, int digits)
{
    if (text.size() != digits)
        return false;
    for (const QChar c : text) {
        const ushort u = c.toLower().unicode();
        if (!(u >= '0' && u <= '9') && !(u >= 'a' && u <= 'f'))
            return false;
    }
    return true;
}
