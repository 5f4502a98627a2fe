/*
 * Interprets the per-attribute records of a message. A record can be absent, refer to the base,
 * refer to the local state or carry its own value, and GetSource makes that distinction for the
 * other readers. The resolvers turn it into a concrete value, and AddMissingRecords lists what a
 * prepared message still lacks.
 */
#include "client/core/handlers/internal/attribute-record.h"

#include "client/eventdb/db-file-info.h"

namespace AttributeRecord {

Source GetSource(const PObject& message, const char* record)
{
    if (!message.hasMember(record))
        return SOURCE_ABSENT;
    const PObject& value = message[record];
    // "refer_local" first: a record that says both holds its value.
    if (value["refer_local"].asBool())
        return SOURCE_LOCAL;
    if (value["refer"].asBool())
        return SOURCE_BASE;
    return SOURCE_VALUE;
}

// An absent "file" record counts as in place too.
bool IsContentInPlace(const PObject& message)
{
    return GetSource(message, "file") != SOURCE_VALUE;
}

bool ResolveMtime(const PObject& message, const DBFileInfo& base, uint32_t& mtime)
{
    switch (GetSource(message, "mtime")) {
    case SOURCE_ABSENT:
        return false;
    case SOURCE_BASE:
        mtime = base.fileModTime;
        return true;
    // Covers SOURCE_LOCAL as well as SOURCE_VALUE: both read the number in the record, and only a
    // plain "refer" falls back to base.
    default:
        mtime = message["mtime"]["mtime"].asUInt32();
        return true;
    }
}

bool ResolveExecBit(const PObject& message, const DBFileInfo& base, bool& executable)
{
    switch (GetSource(message, "exec_bit")) {
    case SOURCE_ABSENT:
        return false;
    case SOURCE_BASE:
        executable = base.execBit != 0;
        return true;
    default:
        executable = message["exec_bit"]["exec_bit"].asBool();
        return true;
    }
}

PObject ReferToBase()
{
    PObject record;
    record["refer"] = static_cast<uint64_t>(1);
    return record;
}

// Presence is enough: a record that merely refers counts as supplied. A file holding only "mtime"
// gets "file" and "exec_bit" requested and returns 2.
int AddMissingRecords(const PObject& prepared, PObject& missing)
{
    int count = 0;
    const auto ask = [&](const char* record) {
        missing[record]["offset"] = static_cast<uint64_t>(0);
        ++count;
    };
    if (!prepared["is_dir"].asBool() && !prepared.hasMember("file"))
        ask("file");
    if (!prepared.hasMember("mtime"))
        ask("mtime");
    if (!prepared.hasMember("exec_bit"))
        ask("exec_bit");
    return count;
}

// Uppercase digits are refused, since digests are compared as text.
bool IsContentHash(const ustring& text)
{
    const std::string_view view = text.view();
    if (view.size() != 32)
        return false;
    for (const char c : view)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace AttributeRecord
