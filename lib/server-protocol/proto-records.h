#pragma once

#include <cstdint>

#include "lib/channel/channel.h"
#include "ustring/ustring.h"

// Records that travel as sequences of sections. Each writer and reader
// returns 0 or the first failure, after its log line.

struct ObjectMetadata {
    uint32_t mtime = 0; // seconds
    uint64_t size = 0;  // bytes
    ustring hash;
};

struct ObjectID {
    uint64_t sync_id = 0;
    ustring path;
};

struct CommonAttributeBlock {
    uint32_t mtime = 0;
};

// A server share; only view_id and name travel in sections.
struct View {
    uint64_t view_id = 0;
    uint64_t node_id = 0;
    bool is_denied = false;
    bool is_ro = false;
    bool is_encryption = false;
    bool is_mounted = false;
    ustring name;
};

struct ProtocolVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;

    ProtocolVersion() = default;
    ProtocolVersion(uint32_t major_, uint32_t minor_, uint32_t build_)
        : major(major_), minor(minor_), build(build_)
    {
    }
};

struct FilterVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;

    FilterVersion() = default;
    FilterVersion(uint32_t major_, uint32_t minor_, uint32_t build_)
        : major(major_), minor(minor_), build(build_)
    {
    }
};

struct SSLServiceReq {
    ProtocolVersion proto_ver;
    uint32_t ssl_option = 0;
};

struct SSLServiceResponse {
    uint8_t response_code = 0;
    uint32_t misc_response = 0;
};

int ProtoWriteObjectMetadata(Channel& ch, const ObjectMetadata& meta);
int ProtoReadObjectMetadata(Channel& ch, ObjectMetadata& meta);
int ProtoWriteObjectId(Channel& ch, const ObjectID& id);
int ProtoReadObjectId(Channel& ch, ObjectID& id);
int ProtoWriteCommonAttributeBlock(Channel& ch, const CommonAttributeBlock& block);
int ProtoReadCommonAttributeBlock(Channel& ch, CommonAttributeBlock& block);
int ProtoWriteView(Channel& ch, const View& view);
int ProtoReadView(Channel& ch, View& view);
// A version travels as the text "major.minor.build" (at most 31 characters)
// in one var-data section; the reader needs all three numbers.
int ProtoWriteProtocolVersion(Channel& ch, const ProtocolVersion& version);
int ProtoReadProtocolVersion(Channel& ch, ProtocolVersion& version);
int ProtoWriteFilterVersion(Channel& ch, const FilterVersion& version);
int ProtoReadFilterVersion(Channel& ch, FilterVersion& version);
