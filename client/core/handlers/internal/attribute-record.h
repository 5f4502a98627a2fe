#pragma once

#include <cstdint>

#include "protocol/pobject.h"
#include "ustring/ustring.h"

struct DBFileInfo;

// The named records one version of an item travels in ("file", "mtime",
// "exec_bit", ...) and how a receiver resolves each into a value: a record
// may be absent, say that the local side already holds its value
// ("refer_local"), say that the value is the base version's ("refer"), or
// carry the value itself. Download replies, the download handler's own
// prepared reply and upload requests share these rules.
namespace AttributeRecord {

// Where the value of one record comes from, tested in this order.
enum Source {
    // No record: the attribute is left as it is.
    SOURCE_ABSENT = 0,
    // "refer_local": the value keys hold it and the local side has it.
    SOURCE_LOCAL = 1,
    // "refer": the base version's value (the event database record).
    SOURCE_BASE = 2,
    // The value keys hold a value still to be applied.
    SOURCE_VALUE = 3,
};

Source GetSource(const PObject& message, const char* record);

// The content is already where it belongs: no "file" record, or one that
// refers to the local or the base content.
bool IsContentInPlace(const PObject& message);

// The modification time the message asks for; false when it leaves the
// time alone (no "mtime" record).
bool ResolveMtime(const PObject& message, const DBFileInfo& base, uint32_t& mtime);
// Whether the item is to be executable; false when the message leaves the
// mode alone (no "exec_bit" record).
bool ResolveExecBit(const PObject& message, const DBFileInfo& base, bool& executable);

// {"refer": 1}: the value is the base version's.
PObject ReferToBase();

// Adds {"offset": 0} to missing for each of "file" (files only), "mtime" and
// "exec_bit" that prepared lacks: the records a download request asks the
// server for. Returns how many it added.
int AddMissingRecords(const PObject& prepared, PObject& missing);

// A content digest as the protocol writes it: 32 lower-case hexadecimal
// digits.
bool IsContentHash(const ustring& text);

} // namespace AttributeRecord
