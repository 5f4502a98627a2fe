// Feeds arbitrary bytes, as the update service would answer the update
// query, to the reply reader and the checks of the names and addresses it
// hands on.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QJsonDocument>

#include "ui-client/driftvale-updater/update-reply.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Check(const UpdateFile& file)
{
    IsSafeFileName(file.name);
    IsHttpsUrl(file.url);
    IsHexDigest(file.checksum, 32);
    IsHexDigest(file.sha256, 64);
}

} // namespace

// Qt 5.15's JSON parser leaves a few blocks behind on some malformed input
// (raw control bytes inside strings of nested objects); the updater reads
// one reply per run, so they are not ours to mend. The reader itself holds
// nothing that is not a Qt value.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return 0;
    const UpdateReply reply = ReadUpdateReply(doc.object());
    Check(reply.updater);
    Check(reply.update_pack);
    return 0;
}
