/*
 * Moves records over a channel as fixed runs of sections. A writer sends its fields one after
 * another and the matching reader asks for the same ids in the same order, so the order of calls
 * here is the wire format and both sides of a pair must change together. The first failure ends
 * the run; sections already moved are not undone, which leaves the channel partway through the
 * record. Section readers report positive byte counts, and the record readers turn these into 0.
 */
#include "lib/server-protocol/proto-records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-log.h"
#include "lib/server-protocol/proto-section.h"

namespace {

// Peers keep the version text in 32-byte buffers with a terminator.
constexpr size_t kVersionTextMax = 31;
// The reader takes one byte more, as every peer has always sent less.
constexpr unsigned int kVersionReadMax = 32;

// kind is "Protocol" or "Filter", for the log lines.
int WriteVersionText(Channel& ch, unsigned char sec, const char* kind, uint32_t major, uint32_t minor,
                     uint32_t build)
{
    char text[kVersionTextMax + 1];
    // snprintf returns the length it needed, not the length it stored, so a result above 31 means
    // the text was cut. Three values of 4294967295 need 10 + 1 + 10 + 1 + 10 = 32 characters and
    // are refused.
    const int n = snprintf(text, sizeof text, "%u.%u.%u", major, minor, build);
    if (n < 0 || static_cast<size_t>(n) > kVersionTextMax) {
        const int err = n < 0 ? errno : EOVERFLOW;
        LOG_ERROR(kProtoCommonLog, "Write%sVersion: snprintf: %s (%d).", kind, strerror(err), err);
        return ERR_SYS;
    }
    const int r = ProtoWriteSection(ch, sec, text, static_cast<unsigned int>(n));
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "Write%sVersion: fail to send version. %s.", kind, GetErrorString(r));
        return r;
    }
    return 0;
}

int ReadVersionText(Channel& ch, unsigned char sec, const char* kind, uint32_t& major, uint32_t& minor,
                    uint32_t& build)
{
    // One byte beyond the longest text keeps sscanf inside the buffer.
    char text[kVersionReadMax + 1];
    unsigned int len = 0;
    // The result counts the section's head as well, so the text length is taken from len: for
    // 6.0.2 the call returns 8 and sets len to 5.
    const int r = ProtoReadSection(ch, sec, text, kVersionReadMax, len);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "Read%sVersion: fail to recv version. %s.", kind, GetErrorString(r));
        return r;
    }
    // The section carries no terminator and sscanf needs one. len is at most 32, which is the last
    // index of text.
    text[len] = '\0';
    unsigned int a = 0, b = 0, c = 0;
    // sscanf returns how many numbers it converted: 7.1 gives 2 and is refused, 7.1.3 gives 3.
    // Text after the third number is not looked at.
    if (sscanf(text, "%u.%u.%u", &a, &b, &c) != 3) {
        LOG_ERROR(kProtoCommonLog, "Read%sVersion: sscanf: %s (%d).", kind, strerror(EINVAL), EINVAL);
        return ERR_PROTO;
    }
    // Stored only once the three numbers are in, so a refused text leaves the caller's version as
    // it was.
    major = a;
    minor = b;
    build = c;
    return 0;
}

} // namespace

// The overload, and so the width on the wire, follows from the field's type: size takes 8 bytes
// and mtime 4. Giving either field another integer width makes the section layer refuse it.
int ProtoWriteObjectMetadata(Channel& ch, const ObjectMetadata& meta)
{
    int r = ProtoWriteSection(ch, SPROTO_ID_FILESIZE, meta.size);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteObjectMetadata: Failed to send size. %s", GetErrorString(r));
        return r;
    }
    r = ProtoWriteSection(ch, SPROTO_ID_FILETIME, meta.mtime);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteObjectMetadata: Failed to send modified time. %s",
                  GetErrorString(r));
        return r;
    }
    r = ProtoWriteSection(ch, SPROTO_ID_FILEHASH, meta.hash);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteObjectMetadata: Failed to send file checksum. %s",
                  GetErrorString(r));
        return r;
    }
    return 0;
}

// Fields are read straight into meta, so a failure at the hash leaves the new size and time beside
// the old hash.
int ProtoReadObjectMetadata(Channel& ch, ObjectMetadata& meta)
{
    int r = ProtoReadSection(ch, SPROTO_ID_FILESIZE, meta.size);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ReadObjectMetadata: Failed to parse size. %s", GetErrorString(r));
        return r;
    }
    r = ProtoReadSection(ch, SPROTO_ID_FILETIME, meta.mtime);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ReadObjectMetadata: Failed to parse modified time. %s",
                  GetErrorString(r));
        return r;
    }
    r = ProtoReadSection(ch, SPROTO_ID_FILEHASH, meta.hash);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ReadObjectMetadata: Failed to parse file hash. %s", GetErrorString(r));
        return r;
    }
    return 0;
}

int ProtoWriteObjectId(Channel& ch, const ObjectID& id)
{
    const int r = ProtoWriteSection(ch, SPROTO_ID_SID, id.sync_id);
    return r < 0 ? r : ProtoWriteSection(ch, SPROTO_ID_PATH, id.path);
}

int ProtoReadObjectId(Channel& ch, ObjectID& id)
{
    const int r = ProtoReadSection(ch, SPROTO_ID_SID, id.sync_id);
    if (r < 0) {
        return r;
    }
    const int p = ProtoReadSection(ch, SPROTO_ID_PATH, id.path);
    // A positive p is a byte count, such as 13 for a path of 10 bytes.
    return p < 0 ? p : 0;
}

int ProtoWriteCommonAttributeBlock(Channel& ch, const CommonAttributeBlock& block)
{
    return ProtoWriteSection(ch, SPROTO_ID_FILETIME, block.mtime);
}

int ProtoReadCommonAttributeBlock(Channel& ch, CommonAttributeBlock& block)
{
    const int r = ProtoReadSection(ch, SPROTO_ID_FILETIME, block.mtime);
    return r < 0 ? r : 0;
}

int ProtoWriteView(Channel& ch, const View& view)
{
    int r = ProtoWriteSection(ch, SPROTO_ID_VIEW_ID, view.view_id);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteView: fail to send view id. %s.", GetErrorString(r));
        return r;
    }
    r = ProtoWriteSection(ch, SPROTO_ID_VIEW_NAME, view.name);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteView: fail to send view name. %s.", GetErrorString(r));
        return r;
    }
    return 0;
}

// Sets view_id and name only; node_id and the flags keep what the caller had in them.
int ProtoReadView(Channel& ch, View& view)
{
    int r = ProtoReadSection(ch, SPROTO_ID_VIEW_ID, view.view_id);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ReadView: fail to recv view id. %s.", GetErrorString(r));
        return r;
    }
    r = ProtoReadSection(ch, SPROTO_ID_VIEW_NAME, view.name);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ReadView: fail to recv view name. %s.", GetErrorString(r));
        return r;
    }
    return 0;
}

// Differs from the filter version only in the section id, which is what makes a reader of one
// refuse the other.
int ProtoWriteProtocolVersion(Channel& ch, const ProtocolVersion& version)
{
    return WriteVersionText(ch, SPROTO_ID_PROTO_VERSION_2, "Protocol", version.major, version.minor,
                            version.build);
}

int ProtoReadProtocolVersion(Channel& ch, ProtocolVersion& version)
{
    return ReadVersionText(ch, SPROTO_ID_PROTO_VERSION_2, "Protocol", version.major, version.minor,
                           version.build);
}

int ProtoWriteFilterVersion(Channel& ch, const FilterVersion& version)
{
    return WriteVersionText(ch, SPROTO_ID_FILTER_VERSION, "Filter", version.major, version.minor,
                            version.build);
}

int ProtoReadFilterVersion(Channel& ch, FilterVersion& version)
{
    return ReadVersionText(ch, SPROTO_ID_FILTER_VERSION, "Filter", version.major, version.minor,
                           version.build);
}
