/*
 * Sends and receives a PObject tree over a Channel as tagged values: one tag byte, then the
 * payload, with arrays and maps recursing until an end tag. Send and Recv each handle one whole
 * message and clear the per-message state when they finish. Between those points the key history
 * names the value in progress, for error logs, for masking secret values in the trace and for
 * matching the tracked file. Received values are charged against the limits on values and memory
 * as they are decoded, and the bytes of binaries go straight to files. Progress counts and the
 * history sit behind status_lock so that another thread can poll them.
 */
#include "protocol/pstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/fs/fs.h"
#include "lib/fsbase/unique-name.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/secret-mask.h"

using DriftvaleApplication::UniqueFd;

namespace {

// These bytes go on the wire. Arrays and maps carry no element count, so TAG_END is what closes
// them; where a value is expected it falls to Skip and fails the message.
enum Tag : uint8_t {
    TAG_NULL = 0x00,
    TAG_INTEGER = 0x01,
    TAG_STRING = 0x10,
    TAG_BINARY = 0x30,
    TAG_END = 0x40,
    TAG_ARRAY = 0x41,
    TAG_MAP = 0x42
};

constexpr size_t kMaxStringBytes = 65535;
// The trace indents two blanks per level up to this many levels.
constexpr size_t kMaxIndentLevel = 11;
constexpr uint64_t kProgressLogStep = 104857600;

// What received values take in memory, near enough to bound them: each heap
// block carries the allocator's header; an array slot is counted twice, as
// the vector may hold up to twice the room it uses; a map entry is a tree
// node with its key.
constexpr size_t kBlockOverhead = 16;
constexpr size_t kNodeLinks = 32;
constexpr size_t kArraySlotCost = 2 * sizeof(PObject);
// Charged on top of the StringCost that RecvString takes for the key. A map holding one integer
// therefore counts as three values: the map, the key and the integer.
constexpr size_t kMapEntryCost = kNodeLinks + sizeof(ustring) + sizeof(PObject) + kBlockOverhead;

// Strings are charged from the length announced on the wire, before any buffer of that size is
// made.
size_t StringCost(size_t bytes)
{
    return sizeof(ustring) + kBlockOverhead + bytes + 1 + kBlockOverhead;
}

// Takes the raw byte from the wire. An unknown tag costs nothing here but still counts as one
// value before RecvDispatch rejects it. The PObject itself is paid for by the array slot or map
// entry that holds it.
size_t ValueCost(uint8_t tag)
{
    switch (tag) {
    case TAG_ARRAY:
        return sizeof(PObject::array_type) + kBlockOverhead;
    case TAG_MAP:
        return sizeof(PObject::map_type) + kBlockOverhead;
    case TAG_BINARY:
        return sizeof(PObject::binary_type) + kBlockOverhead;
    default:
        return 0; // strings are charged with their bytes; integers and nulls live in the value
    }
}

// Built on first use, so logging does not depend on the order in which static objects are
// constructed.
const ustring& Comp()
{
    static const ustring comp("stream");
    return comp;
}

// The smallest of the widths 1, 2, 4 and 8 that holds value.
uint8_t IntegerWidth(uint64_t value)
{
    // 255 takes 1 byte, 256 takes 2, 65536 takes 4 and 2^32 takes 8.
    if (value < (1ull << 8)) {
        return 1;
    }
    if (value < (1ull << 16)) {
        return 2;
    }
    return value < (1ull << 32) ? 4 : 8;
}

// A receive folder must be a real folder of this user that nobody else can
// enter: created 0700 when missing, tightened to 0700 when it is ours. name
// is looked up from the folder at (or the working directory for AT_FDCWD),
// never through a link at its last component. The open folder, or none.
UniqueFd OpenPrivateFolder(int at, const ustring& name)
{
    const auto open_folder = [&] {
        return UniqueFd(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    UniqueFd fd = open_folder();
    if (!fd && errno == ENOENT) {
        // Only the AT_FDCWD case creates missing parents; mkdirat makes the last component alone.
        // EEXIST counts as made because another process may have created the name since the first
        // open, and the second open and the checks below then decide.
        const bool made = at == AT_FDCWD ? FSMKDirP(name, nullptr, false, 0700) == 0
                                         : mkdirat(at, name.c_str(), 0700) == 0 || errno == EEXIST;
        if (made)
            fd = open_folder();
    }
    // The checks read the open descriptor, not the name, so they describe the very folder that is
    // returned even if the name is changed meanwhile.
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || st.st_uid != geteuid()) {
        return UniqueFd();
    }
    // The mask 07777 includes the set-id and sticky bits, so a mode such as 01700 is also reset to
    // 0700.
    if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0) {
        return UniqueFd();
    }
    return fd;
}

} // namespace

// n is what has been added since the last call, not a total. The log line appears only when the
// running total is an exact multiple of the step, and 0 counts as one.
void PStream::FileTransferProgressReporter::Report(uint64_t n)
{
    bytes += n;
    stream->UpdateStatus(bytes, length);
    if (bytes % kProgressLogStep == 0) {
        LOG_INFO(Comp(), "sending %s ... (%llu / %llu)", path.c_str(), static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(length));
    }
}

// The limits hold for one message, since Recv sets the counters back to zero.
void PStream::SetRecvLimits(size_t max_values, size_t max_bytes)
{
    max_recv_values = max_values;
    max_recv_bytes = max_bytes;
}

// Adds first and compares after, so reaching a limit exactly is still allowed. The counters only
// grow within a message: once a charge fails, the later ones fail too, and over_budget keeps the
// warning to one per message.
bool PStream::Charge(size_t values, size_t bytes)
{
    recv_values += values;
    recv_bytes += bytes;
    if (recv_values <= max_recv_values && recv_bytes <= max_recv_bytes) {
        return true;
    }
    if (!over_budget) {
        over_budget = true;
        LOG_WARNING(Comp(), "PStream: message refused: more than %zu values or %zu bytes in memory",
                    max_recv_values, max_recv_bytes);
    }
    return false;
}

// Used only for binaries that arrive without a path of their own. With an empty spread the files
// go directly into path.
void PStream::SetDefaultRecvLocation(const ustring& path, const ustring& spread)
{
    recv_path = path;
    recv_spread = spread;
}

void PStream::GetStatus(ustring& item, uint64_t& sent, uint64_t& size)
{
    // GetHistory takes status_lock itself, and a std::mutex cannot be locked twice by one thread,
    // so this call has to come before the lock below.
    item = GetHistory();
    const std::lock_guard<std::mutex> hold(status_lock);
    sent = total_sent;
    size = total_size;
}

void PStream::GetVersion(unsigned& major, unsigned& minor, unsigned& mini)
{
    major = 1;
    minor = 0;
    mini = 0;
}

void PStream::GetFileProgress(uint64_t& moved, uint64_t& size)
{
    const std::lock_guard<std::mutex> hold(status_lock);
    moved = file_moved;
    size = file_size;
}

// Names the value to follow by its joined keys, such as "a.b" for member b of member a. The counts
// stay 0 until UpdateStatus meets a sized value at exactly that place, and they survive
// ClearHistory, so they can still be read after the message ends.
void PStream::ResetFileProgress(const ustring& key)
{
    const std::lock_guard<std::mutex> hold(status_lock);
    file_key = key;
    file_moved = 0;
    file_size = 0;
}

void PStream::UpdateStatus(uint64_t sent, uint64_t size)
{
    // Only a file region has a size; every other value reports 0. The
    // history changes on this thread alone, so it is read here unlocked.
    const bool tracked = size != 0 && !file_key.empty() && JoinedHistory() == file_key;
    const std::lock_guard<std::mutex> hold(status_lock);
    total_sent = sent;
    total_size = size;
    if (tracked) {
        file_moved = sent;
        file_size = size;
    }
}

// A failed message returns without popping its keys, so the stack, the indent and the secret count
// are all reset here; otherwise the next message would start with stale keys and might mask its
// values.
void PStream::ClearHistory()
{
    const std::lock_guard<std::mutex> hold(status_lock);
    history.clear();
    total_sent = 0;
    total_size = 0;
    indent = 0;
    secret_keys = 0;
}

ustring PStream::GetHistory()
{
    const std::lock_guard<std::mutex> hold(status_lock);
    return JoinedHistory();
}

// Takes no lock: the caller either holds status_lock or is the transfer thread, the only one that
// changes the history. Array elements add no key, so all elements of an array share its name.
ustring PStream::JoinedHistory() const
{
    ustring joined;
    for (size_t i = 0; i < history.size(); ++i) {
        if (i > 0) {
            joined += ".";
        }
        joined += history[i].first;
    }
    return joined;
}

void PStream::DumpHistory()
{
    LOG_ERROR(Comp(), "Error stack: %s", GetHistory().c_str());
}

// The secret flag is stored with the key so that PopKey undoes exactly what was counted here.
// secret_keys is changed outside the lock, which guards the history that GetHistory reads.
void PStream::PushKey(const ustring& key)
{
    const bool secret = IsSecretKey(key);
    if (secret) {
        ++secret_keys;
    }
    const std::lock_guard<std::mutex> hold(status_lock);
    history.emplace_back(key, secret);
}

// Needs a matching PushKey before it, as back() on an empty history is undefined.
void PStream::PopKey()
{
    bool secret = false;
    {
        const std::lock_guard<std::mutex> hold(status_lock);
        secret = history.back().second;
        history.pop_back();
    }
    if (secret) {
        --secret_keys;
    }
}

void PStream::Trace(const char* text, const char* quote) const
{
    static const char blanks[] = "                      ";
    // The precision in the format cuts the run of blanks: level 3 prints 6 of them, and level 11
    // or deeper prints 22.
    const int width = static_cast<int>(std::min(indent, kMaxIndentLevel) * 2);
    Logger::LogMsg(Logger::L_DEBUG, Comp(), "%.*s%s%s%s\n", width, blanks, quote, text, quote);
}

void PStream::TraceValue(const char* text, const char* quote) const
{
    // A count, not a flag, so a value stays masked at any depth below a secret key, even when a
    // nested key is secret as well and has been popped.
    if (secret_keys > 0) {
        Trace(kSecretMask);
    } else {
        Trace(text, quote);
    }
}

void PStream::TraceInteger(uint64_t value) const
{
    // Skips the formatting when nothing would be logged. The buffer below holds the 20 digits of
    // the largest 64-bit value and its terminator.
    if (!Logger::IsEnabled(Logger::L_DEBUG, Comp())) {
        return;
    }
    char text[24];
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    TraceValue(text, "");
}

int PStream::ChannelFailure(int code)
{
    LOG_WARNING(Comp(), "Channel: %d", code);
    return ERR_IO;
}

// DumpHistory must come before ClearHistory, because the keys left on the stack by the failure are
// what it prints. The channel is flushed only after the whole tree has been written.
int PStream::Send(Channel& ch, const PObject& x)
{
    int result = SendObject(ch, x);
    if (result != ERR_OK) {
        DumpHistory();
    } else if (ch.FlushWrite(0) != 0) {
        result = ERR_IO;
    }
    ClearHistory();
    return result;
}

int PStream::SendObject(Channel& ch, const PObject& x)
{
    switch (x.getType()) {
    case PObject::NULL_TYPE:
        return SendNull(ch);
    case PObject::INTEGER_TYPE:
        return SendInteger(ch, x.asUInt64());
    case PObject::STRING_TYPE:
        return SendString(ch, x.asString());
    case PObject::MAP_TYPE:
        return SendMap(ch, x.asMap());
    case PObject::ARRAY_TYPE:
        return SendArray(ch, x.asArray());
    case PObject::BINARY_TYPE:
        return SendBinary(ch, x.asBinary());
    default:
        return ERR_SYS;
    }
}

int PStream::SendNull(Channel& ch)
{
    UpdateStatus(0, 0);
    // The second byte is a length of zero, which RecvNull insists on.
    const uint8_t bytes[] = {TAG_NULL, 0};
    const int r = ch.Write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return r == 0 ? ERR_OK : ChannelFailure(r);
}

int PStream::SendInteger(Channel& ch, PObject::integer_type value)
{
    UpdateStatus(0, 0);
    // The width goes out ahead of the digits: 300 is sent as the integer tag, the byte 2 and then
    // a 16-bit value.
    const uint8_t width = IntegerWidth(value);
    int r = ch.WriteByte(TAG_INTEGER);
    if (r == 0) {
        r = ch.WriteByte(width);
    }
    if (r == 0) {
        switch (width) {
        case 1:
            r = ch.WriteByte(static_cast<uint8_t>(value));
            break;
        case 2:
            r = ch.WriteInt16(static_cast<uint16_t>(value));
            break;
        case 4:
            r = ch.WriteInt32(static_cast<uint32_t>(value));
            break;
        default:
            r = ch.WriteInt64(value);
            break;
        }
    }
    if (r != 0) {
        return ChannelFailure(r);
    }
    TraceInteger(value);
    return ERR_OK;
}

int PStream::SendString(Channel& ch, const ustring& value)
{
    UpdateStatus(0, 0);
    // The length field has 16 bits, so 65536 would be cut to 0 and the peer would read the text as
    // further tags. The check precedes the string's first byte.
    if (value.size() > kMaxStringBytes) {
        LOG_ERROR(Comp(), "PStream: string of %zu bytes is too long to send", value.size());
        return ERR_INPUT;
    }
    int r = ch.WriteByte(TAG_STRING);
    if (r == 0) {
        r = ch.WriteInt16(static_cast<uint16_t>(value.size()));
    }
    if (r == 0) {
        r = ch.Write(value.c_str(), value.size());
    }
    if (r != 0) {
        return ChannelFailure(r);
    }
    TraceValue(value.c_str(), "\"");
    return ERR_OK;
}

int PStream::SendBinary(Channel& ch, const PObject::binary_type& value)
{
    FileTransferProgressReporter reporter(this);
    reporter.SetPath(value.path);
    // The progress total covers the file up to the end of the region, while the wire carries only
    // the region's length. With offset 100 and length 50 the peer is told 50, and progress runs
    // from 100 to 150.
    reporter.SetLength(value.offset + value.length);
    int r = ch.WriteByte(TAG_BINARY);
    if (r == 0) {
        r = ch.WriteInt64(value.length);
    }
    if (r != 0) {
        return ChannelFailure(r);
    }
    const UniqueFd fd(open(value.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        LOG_ERROR(Comp(), "open(%s) error", value.path.c_str());
        return ERR_SYS;
    }
    // A resumed transfer counts from where it starts.
    reporter.Report(value.offset);
    r = ch.Sendfile(fd.get(), value.offset, value.length, &reporter);
    return r == 0 ? ERR_OK : ChannelFailure(r);
}

int PStream::SendArray(Channel& ch, const PObject::array_type& value)
{
    int r = ch.WriteByte(TAG_ARRAY);
    if (r != 0) {
        return ChannelFailure(r);
    }
    Trace("[");
    {
        const Nesting level(*this);
        for (const PObject& element : value) {
            // Returning from inside the loop leaves the pushed keys in place, so Send can log
            // where the failure happened.
            const int result = SendObject(ch, element);
            if (result != ERR_OK) {
                return result;
            }
        }
        r = ch.WriteByte(TAG_END);
    }
    if (r != 0) {
        return ChannelFailure(r);
    }
    Trace("]");
    return ERR_OK;
}

int PStream::SendMap(Channel& ch, const PObject::map_type& value)
{
    int r = ch.WriteByte(TAG_MAP);
    if (r != 0) {
        return ChannelFailure(r);
    }
    Trace("{");
    {
        const Nesting level(*this);
        for (const auto& [key, member] : value) {
            // The peer knows the member without its leading underscore.
            const ustring wire_key = !key.empty() && key[0] == '_' ? ustring(key.view().substr(1)) : key;
            // The key goes out as a full tagged string, the only tag besides the end tag that
            // RecvMap accepts here. It is sent before PushKey, so a secret key's own name is
            // traced and only its value is masked.
            int result = SendString(ch, wire_key);
            if (result != ERR_OK) {
                return result;
            }
            PushKey(wire_key);
            result = SendObject(ch, member);
            if (result != ERR_OK) {
                return result;
            }
            PopKey();
        }
        r = ch.WriteByte(TAG_END);
    }
    if (r != 0) {
        return ChannelFailure(r);
    }
    Trace("}");
    return ERR_OK;
}

namespace {

// One received value is one message for the channel's time-out.
class MessageScope {
public:
    // The destructor ends the message on every way out of Recv, failures included.
    explicit MessageScope(Channel& ch) : m_ch(ch) { m_ch.BeginMessage(); }
    ~MessageScope() { m_ch.EndMessage(); }
    MessageScope(const MessageScope&) = delete;
    MessageScope& operator=(const MessageScope&) = delete;

private:
    Channel& m_ch;
};

} // namespace

// x is not cleared first, so a caller can preset the path and offset of a binary inside it to
// choose the target file or resume a transfer. After a failure x may hold part of the message,
// unless the limits were exceeded.
int PStream::Recv(Channel& ch, PObject& x)
{
    const MessageScope message(ch);
    recv_values = 0;
    recv_bytes = 0;
    over_budget = false;
    const int result = RecvObject(ch, x);
    if (result != ERR_OK) {
        DumpHistory();
    }
    if (over_budget) {
        // The caller abandons a failed receipt; a message grown this large
        // is not kept for it until then.
        x.clear();
    }
    ClearHistory();
    return result;
}

int PStream::RecvObject(Channel& ch, PObject& x)
{
    uint8_t tag = 0;
    const int result = RecvTag(ch, tag);
    return result == ERR_OK ? RecvDispatch(ch, tag, x) : result;
}

int PStream::RecvTag(Channel& ch, uint8_t& tag)
{
    const int r = ch.ReadByte(&tag);
    return r == 0 ? ERR_OK : ChannelFailure(r);
}

int PStream::RecvDispatch(Channel& ch, uint8_t tag, PObject& x)
{
    // Strings are left out because RecvString charges for them itself once it knows the length;
    // map keys reach it without passing through here, so a charge here as well would count string
    // values twice.
    if (tag != TAG_STRING && !Charge(1, ValueCost(tag))) {
        return ERR_STREAM;
    }
    switch (tag) {
    case TAG_NULL: {
        const int result = RecvNull(ch);
        if (result == ERR_OK) {
            x.clear();
        }
        return result;
    }
    case TAG_INTEGER: {
        PObject::integer_type value = 0;
        const int result = RecvInteger(ch, value);
        if (result == ERR_OK) {
            x = value;
        }
        return result;
    }
    case TAG_STRING: {
        ustring value;
        const int result = RecvString(ch, value);
        if (result == ERR_OK) {
            x = value;
        }
        return result;
    }
    case TAG_BINARY:
        // Binaries, arrays and maps are filled in place: a value of the same kind already in x is
        // kept and added to, and a failure leaves what was received. Scalars replace x only on
        // success.
        return RecvBinary(ch, x.asBinary());
    case TAG_ARRAY:
        return RecvArray(ch, x.asArray());
    case TAG_MAP:
        return RecvMap(ch, x.asMap());
    default:
        return Skip(tag);
    }
}

int PStream::Skip(uint8_t tag)
{
    LOG_WARNING(Comp(), "PStream: unknown tag %u", static_cast<unsigned>(tag));
    return ERR_STREAM;
}

int PStream::RecvNull(Channel& ch)
{
    uint8_t length = 0;
    const int r = ch.ReadByte(&length);
    if (r != 0) {
        return ChannelFailure(r);
    }
    if (length != 0) {
        LOG_WARNING(Comp(), "expect length 0, but we've got %u", static_cast<unsigned>(length));
        return ERR_STREAM;
    }
    return ERR_OK;
}

int PStream::RecvInteger(Channel& ch, PObject::integer_type& value)
{
    UpdateStatus(0, 0);
    uint8_t width = 0;
    int r = ch.ReadByte(&width);
    if (r != 0) {
        return ChannelFailure(r);
    }
    // Any width from 0 to 8 is accepted, not just the four that SendInteger uses; more would
    // overrun the buffer below.
    if (width > 8) {
        LOG_WARNING(Comp(), "PStream: integer of %u bytes", static_cast<unsigned>(width));
        return ERR_STREAM;
    }
    unsigned char bytes[8];
    r = ch.Read(reinterpret_cast<char*>(bytes), width);
    if (r != 0) {
        return ChannelFailure(r);
    }
    value = 0;
    // The first byte is the most significant: 01 2C gives 1 * 256 + 44 = 300. Width 0 gives 0.
    for (uint8_t i = 0; i < width; ++i) {
        value = (value << 8) | bytes[i];
    }
    TraceInteger(value);
    return ERR_OK;
}

// Expects the tag to have been read already, as RecvDispatch and RecvMap both do.
int PStream::RecvString(Channel& ch, ustring& value)
{
    UpdateStatus(0, 0);
    uint16_t count = 0;
    int r = ch.ReadInt16(&count);
    if (r != 0) {
        return ChannelFailure(r);
    }
    if (!Charge(1, StringCost(count))) {
        return ERR_STREAM;
    }
    // The 16-bit count bounds what is held for it.
    std::string bytes(count, '\0');
    r = ch.Read(bytes.data(), bytes.size());
    if (r != 0) {
        return ChannelFailure(r);
    }
    // The text ends at the first zero byte: five bytes "ab\0cd" give "ab". All five have still
    // been read, so the stream stays in step, and all five have been charged.
    value = ustring(std::string_view(bytes.data(), strnlen(bytes.data(), bytes.size())));
    TraceValue(value.c_str(), "\"");
    return ERR_OK;
}

int PStream::RecvArray(Channel& ch, PObject::array_type& value)
{
    // Checked before recursing, so the peer cannot drive the call stack deeper than kMaxDepth
    // levels.
    if (indent >= kMaxDepth) {
        LOG_WARNING(Comp(), "PStream: values nested deeper than %zu refused", kMaxDepth);
        return ERR_STREAM;
    }
    Trace("[");
    {
        const Nesting level(*this);
        for (;;) {
            uint8_t tag = 0;
            const int result = RecvTag(ch, tag);
            if (result != ERR_OK) {
                return result;
            }
            if (tag == TAG_END) {
                break;
            }
            if (!Charge(0, kArraySlotCost)) {
                return ERR_STREAM;
            }
            value.emplace_back();
            // The tag is already read, since it had to be compared with TAG_END, so this calls
            // RecvDispatch and not RecvObject. The reference from back() stays valid because
            // nested values grow their own vectors, not this one.
            const int element = RecvDispatch(ch, tag, value.back());
            if (element != ERR_OK) {
                return element;
            }
        }
    }
    Trace("]");
    return ERR_OK;
}

int PStream::RecvMap(Channel& ch, PObject::map_type& value)
{
    if (indent >= kMaxDepth) {
        LOG_WARNING(Comp(), "PStream: values nested deeper than %zu refused", kMaxDepth);
        return ERR_STREAM;
    }
    Trace("{");
    {
        const Nesting level(*this);
        for (;;) {
            uint8_t tag = 0;
            int result = RecvTag(ch, tag);
            if (result != ERR_OK) {
                return result;
            }
            if (tag == TAG_END) {
                break;
            }
            if (tag != TAG_STRING) {
                LOG_WARNING(Comp(), "PStream: expect string, but get tag %u", static_cast<unsigned>(tag));
                return ERR_STREAM;
            }
            ustring key;
            result = RecvString(ch, key);
            if (result != ERR_OK) {
                return result;
            }
            if (!Charge(0, kMapEntryCost)) {
                return ERR_STREAM;
            }
            PushKey(key);
            // The entry is created before its value is decoded, hence the charge above. A repeated
            // key decodes onto the existing entry: a scalar replaces it, an array is appended to
            // and a map is merged.
            result = RecvObject(ch, value[key]);
            if (result != ERR_OK) {
                return result;
            }
            PopKey();
        }
    }
    Trace("}");
    return ERR_OK;
}

// Returns a descriptor that the caller must close, or -1; path receives the name chosen by
// MakeUnique.
int PStream::CreateRecvFile(ustring& path)
{
    // Never a name under the root folder: without a place of its own the
    // binary is refused.
    if (recv_path.empty()) {
        LOG_ERROR(Comp(), "PStream: no receive location for a binary without a path");
        return -1;
    }
    UniqueFd folder = OpenPrivateFolder(AT_FDCWD, recv_path);
    if (folder && !recv_spread.empty()) {
        // The parent's descriptor is used by the call before the assignment replaces it, so the
        // parent stays open long enough.
        folder = OpenPrivateFolder(folder.get(), recv_spread);
    }
    const ustring dir = recv_spread.empty() ? recv_path : recv_path + "/" + recv_spread;
    if (!folder) {
        LOG_ERROR(Comp(), "PStream: receive location '%s' is not a private folder", dir.c_str());
        return -1;
    }
    // Made in the folder just checked, whatever its path names by now.
    const int at = folder.get();
    // Strips the folder and one slash from each candidate: for "/a/b" the count is 5, which turns
    // "/a/b/x" into "x" for openat.
    const size_t name_from = dir.length() + 1;
    const int fd = MakeUnique(
        dir, "",
        [at, name_from](const ustring& candidate) {
            // O_EXCL makes a taken name fail instead of opening someone's existing file. Errors go
            // back as negative errno values, which is how the result is decoded below.
            const int made = openat(at, candidate.c_str() + name_from,
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            return made >= 0 ? made : -errno;
        },
        path);
    if (fd < 0) {
        LOG_ERROR(Comp(), "open(%s) error: reason %s(%d)", dir.c_str(), strerror(-fd), -fd);
        return -1;
    }
    return fd;
}

// Splits the region into steps of at most kFollowStep so that the follower hears of each stretch
// once it is stored. received also counts the bytes of a failed step, which Stored is not told
// about but the caller needs for truncating. End is told whether the whole region arrived.
int PStream::RecvFollowed(Channel& ch, int fd, const ustring& path, uint64_t offset, uint64_t count,
                          Channel::ProgressReporter& reporter, uint64_t& received)
{
    ReceiveFollower& follower = *receive_follower;
    follower.Begin(fd, path, offset, count);
    int r = 0;
    while (r == 0 && received < count) {
        const uint64_t step = std::min(count - received, kFollowStep);
        uint64_t got = 0;
        r = ch.Recvfile(fd, offset + received, step, &reporter, got);
        received += got;
        if (r == 0)
            follower.Stored(offset + received);
    }
    follower.End(r == 0);
    return r;
}

int PStream::RecvBinary(Channel& ch, PObject::binary_type& value)
{
    uint64_t count = 0;
    uint64_t received = 0;
    const int r = ch.ReadInt64(&count);
    const int result = r == 0 ? RecvFileRegion(ch, value, count, received) : ChannelFailure(r);
    // Runs on failure too, so the value records where a resumed receipt must go on. With offset
    // 100 and 30 of 50 bytes stored, offset and length both become 130.
    value.offset += received;
    value.length = value.offset;
    if (Logger::IsEnabled(Logger::L_DEBUG, Comp())) {
        const ustring stored =
            "binary has been stored at '" + value.path + "' with length " + std::to_string(value.length);
        Trace(stored.c_str());
    }
    return result;
}

int PStream::RecvFileRegion(Channel& ch, PObject::binary_type& value, uint64_t count, uint64_t& received)
{
    received = 0;
    // An offset without a path is ignored. The limit is tested by subtraction because offset +
    // count could wrap around in 64 bits, and testing offset first keeps that subtraction from
    // wrapping.
    const uint64_t offset = value.path.empty() ? 0 : value.offset;
    // No file reaches past the largest signed offset.
    if (offset > static_cast<uint64_t>(INT64_MAX) || count > static_cast<uint64_t>(INT64_MAX) - offset) {
        LOG_WARNING(Comp(), "PStream: binary of %llu bytes at offset %llu is beyond any file",
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(offset));
        return ERR_STREAM;
    }
    UniqueFd fd;
    if (value.path.empty()) {
        ustring path;
        fd.reset(CreateRecvFile(path));
        if (!fd) {
            return ERR_SYS;
        }
        value.path = path;
        value.offset = 0;
        value.length = 0;
    } else {
        LOG_DEBUG(Comp(), "store binary to %s, offset %llu", value.path.c_str(),
                  static_cast<unsigned long long>(offset));
        // Opened without O_TRUNC, since a resumed receipt keeps the bytes before offset.
        fd.reset(open(value.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd) {
            const int err = errno;
            LOG_ERROR(Comp(), "open(%s) error: reason %s(%d)", value.path.c_str(), strerror(err), err);
            return ERR_SYS;
        }
    }
    // The file has been opened or created by now, so an empty binary still gets a path. A zero
    // count at a non-zero offset goes on and reports its progress as complete.
    if (offset + count == 0) {
        return ERR_OK;
    }

    FileTransferProgressReporter reporter(this);
    reporter.SetPath(value.path);
    reporter.SetLength(offset + count);
    reporter.Report(offset);
    const int r = receive_follower ? RecvFollowed(ch, fd.get(), value.path, offset, count, reporter, received)
                                   : ch.Recvfile(fd.get(), offset, count, &reporter, received);
    if (r == 0) {
        return ERR_OK;
    }

    // Whatever the transport and the reason, the file ends where the stored
    // bytes end, which is where a resumed receipt starts.
    bool disk_full = r == ClientErrorCode::ERR_DISKFULL;
    LOG_WARNING(Comp(), "TruncateFile");
    // With offset 100 and 30 bytes received the file is cut to 130, the same offset that
    // RecvBinary then stores in the value.
    if (ftruncate(fd.get(), static_cast<off_t>(offset + received)) != 0) {
        const int err = errno;
        LOG_ERROR(Comp(), "truncate: %s (%d)", strerror(err), err);
        disk_full = disk_full || err == ENOSPC || err == EDQUOT;
    }
    LOG_WARNING(Comp(), "Channel: %d", r);
    // A file that is too big is reported as such even if the truncation also found the disk full;
    // a full disk in turn outranks the general ERR_IO.
    if (r == ClientErrorCode::ERR_FILE_TOO_BIG) {
        return ERR_FBIG;
    }
    return disk_full ? ERR_DISKFULL : ERR_IO;
}
