/*
 * Keeps the server's state as an append-only file of checksummed pieces and replays it at the next
 * start. Encode and Decode turn entries into bytes and back, and ReadPiece accepts a piece only
 * when its length, MD5 and content all agree. The parts name their restorers first, then Open
 * replays the file, and only then does Write append. Write returns a number that Sync takes to
 * wait until that piece is on disk. m_lock guards the descriptor, the end offset and the counters,
 * while m_sync_lock lets one flush run at a time.
 */
#include "testserver/state-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/log/logger.h"
#include "lib/util/hash-md5.h"
#include "libquilcat/lib/bio/file-region.h"
#include "testserver/server-log.h"

using DriftvaleApplication::UniqueFd;

// A piece is "<payload bytes> <MD5 of the payload>\n<payload>\n"; the
// payload is the array of entries in an exact form of their own (every
// byte of a path kept, a binary's numbers too):
//   N null, I<digits>; integer, S<n>:<bytes> string,
//   B<offset>,<length>,<n>:<path> binary, A<values>E array,
//   M<n>:<key><value>...E map.
namespace {

// Bounds Decode's recursion: the outer array is depth 0, each element or member is one deeper, and
// depth 65 is refused.
constexpr int kMaxDepth = 64;

// The length goes first, so the bytes need no escaping and may hold colons, newlines or an E:
// "change" becomes 6:change.
void EncodeBytes(const std::string& bytes, std::string& out)
{
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
}

void Encode(const PObject& value, std::string& out)
{
    switch (value.getType()) {
    case PObject::ARRAY_TYPE:
        out += 'A';
        for (const PObject& element : value.asArray()) {
            Encode(element, out);
        }
        out += 'E';
        return;
    case PObject::MAP_TYPE:
        out += 'M';
        for (const auto& member : value.asMap()) {
            EncodeBytes(member.first.str(), out);
            Encode(member.second, out);
        }
        out += 'E';
        return;
    case PObject::INTEGER_TYPE:
        out += 'I';
        out += std::to_string(value.asUInt64());
        out += ';';
        return;
    case PObject::STRING_TYPE:
        out += 'S';
        EncodeBytes(value.asString().str(), out);
        return;
    case PObject::BINARY_TYPE: {
        const PObject::binary_type& binary = value.asBinary();
        out += 'B';
        out += std::to_string(binary.offset) + ',' + std::to_string(binary.length) + ',';
        EncodeBytes(binary.path.str(), out);
        return;
    }
    default:
        out += 'N';
        return;
    }
}

// Reads decimal digits up to the end mark: false when there are none, one
// too many, or the mark is missing.
bool Number(const std::string& in, size_t& at, char end, uint64_t& n)
{
    n = 0;
    const size_t first = at;
    while (at < in.size() && in[at] >= '0' && in[at] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(in[at] - '0');
        // Tests for overflow before it can happen: after 1844674407370955161 a 5 still fits and
        // gives UINT64_MAX, while a 6 is refused.
        if (n > (UINT64_MAX - digit) / 10) {
            return false;
        }
        n = n * 10 + digit;
        ++at;
    }
    if (at == first || at >= in.size() || in[at] != end) {
        return false;
    }
    ++at;
    return true;
}

bool Bytes(const std::string& in, size_t& at, std::string& bytes)
{
    uint64_t n = 0;
    // Number leaves at no further than the end of in, so the subtraction cannot wrap, and a length
    // that runs past the input is refused before anything is copied.
    if (!Number(in, at, ':', n) || n > in.size() - at) {
        return false;
    }
    bytes.assign(in, at, n);
    at += n;
    return true;
}

// Reads one value at at and moves at past it. On failure at and out may be left halfway, so
// callers drop both.
bool Decode(const std::string& in, size_t& at, PObject& out, int depth)
{
    if (at >= in.size() || depth > kMaxDepth) {
        return false;
    }
    const char tag = in[at++];
    std::string bytes;
    uint64_t n = 0;
    switch (tag) {
    case 'N':
        out = PObject();
        return true;
    case 'I':
        if (!Number(in, at, ';', n)) {
            return false;
        }
        out = static_cast<PObject::integer_type>(n);
        return true;
    case 'S':
        if (!Bytes(in, at, bytes)) {
            return false;
        }
        out = ustring(bytes);
        return true;
    case 'B': {
        PObject::binary_type binary;
        if (!Number(in, at, ',', binary.offset) || !Number(in, at, ',', binary.length) ||
            !Bytes(in, at, bytes)) {
            return false;
        }
        binary.path = ustring(bytes);
        out = binary;
        return true;
    }
    case 'A': {
        PObject::array_type& elements = out.asArray();
        while (at < in.size() && in[at] != 'E') {
            elements.emplace_back();
            if (!Decode(in, at, elements.back(), depth + 1)) {
                return false;
            }
        }
        return at++ < in.size();
    }
    case 'M':
        // Called for its effect: a map without members would otherwise never become a map, as no
        // key is set below.
        out.asMap();
        while (at < in.size() && in[at] != 'E') {
            if (!Bytes(in, at, bytes) || !Decode(in, at, out[ustring(bytes)], depth + 1)) {
                return false;
            }
        }
        // The loop ends at the E or at the end of the input; this steps over the E, or returns
        // false when it is missing.
        return at++ < in.size();
    default:
        return false;
    }
}

// The piece that starts at at: true with its entries and at moved past it;
// false when the bytes there are no whole piece.
bool ReadPiece(const std::string& in, size_t& at, PObject& entries)
{
    // Works on a copy of the position, so at stays where it was unless the whole piece is good.
    // The 33 bytes after the size are the 32 MD5 digits and their newline.
    size_t pos = at;
    uint64_t size = 0;
    if (!Number(in, pos, ' ', size) || in.size() - pos < 33 || in[pos + 32] != '\n') {
        return false;
    }
    const std::string md5 = in.substr(pos, 32);
    pos += 33;
    // The payload must leave room for its closing newline: a size of 15 with just 15 bytes left is
    // refused. Comparing with the rest also keeps pos + size from overflowing on a damaged size.
    if (size >= in.size() - pos || in[pos + size] != '\n') {
        return false;
    }
    const std::string payload = in.substr(pos, size);
    size_t inner = 0;
    // A matching MD5 is not enough: the payload must decode to one array with no bytes left over.
    if (HashMD5(payload) != md5 || !Decode(payload, inner, entries, 0) || inner != payload.size() ||
        !entries.isArray()) {
        return false;
    }
    at = pos + size + 1;
    return true;
}

// Returns -1 with errno still set by read, which Open puts in its message; a read broken off by a
// signal is tried again.
int ReadWhole(int fd, std::string& bytes)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? 0 : -1;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
}

} // namespace

void StateFile::OnRestore(const std::string& kind, Restore restore)
{
    m_restore[kind] = std::move(restore);
}

// Replays the pieces, cuts the file to the last whole one, flushes file and folder, and sets m_fd
// last. Until then IsOpen is false, so a Write made while a restorer runs returns 0 and does not
// store the entry a second time. When a later entry fails, those already handed over are not taken
// back.
int StateFile::Open(const std::string& path, std::string& error)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    std::string bytes;
    if (!fd || ReadWhole(fd.get(), bytes) != 0) {
        error = "cannot read the server state " + path + ": " + std::strerror(errno);
        return -1;
    }
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t start = at;
        PObject entries;
        if (!ReadPiece(bytes, at, entries)) {
            // Only the last piece may be cut short: the process ended while
            // writing it. Anything after a damaged one was written later,
            // so dropping it would lose what a client was told.
            size_t next = bytes.find('\n', start);
            // A whole piece further on can start only after a newline, so each newline is tried.
            // Payloads may hold newlines too; the length and MD5 checks tell those from a real
            // start.
            while (next != std::string::npos && next + 1 < bytes.size()) {
                size_t probe = next + 1;
                PObject later;
                if (ReadPiece(bytes, probe, later)) {
                    error = "the server state " + path + " is damaged at byte " + std::to_string(start);
                    return -1;
                }
                next = bytes.find('\n', next + 1);
            }
            LOG_WARNING(kServerLog, "the server state %s ends in a piece cut short (%zu bytes); dropped",
                        path.c_str(), bytes.size() - start);
            bytes.resize(start);
            break;
        }
        for (const PObject& entry : entries.asArray()) {
            const auto& members = entry.asMap();
            // An entry must have exactly one member, whose key is the kind; none or several are
            // refused like an unknown kind.
            const auto restore =
                members.size() == 1 ? m_restore.find(members.begin()->first.str()) : m_restore.end();
            if (restore == m_restore.end()) {
                error = "the server state " + path + " holds an entry of no known kind at byte " +
                        std::to_string(start);
                return -1;
            }
            std::string why;
            if (restore->second(members.begin()->second, why) != 0) {
                error = "the server state " + path + " at byte " + std::to_string(start) + ": " + why;
                return -1;
            }
        }
    }
    // Removes the dropped tail from the file as well: with whole pieces up to byte 104 and 20
    // bytes of a broken one, the file shrinks from 124 to 104. Otherwise a shorter piece written
    // there later would be followed by remains of the old one.
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd.get()) != 0) {
        error = "cannot write the server state " + path + ": " + std::strerror(errno);
        return -1;
    }
    // The file's name must outlast a crash as well as its bytes.
    const std::string folder = path.rfind('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    // The folder is empty for a path such as /state, which lies in the root.
    const UniqueFd dir(::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) {
        error = "cannot write the folder of the server state " + path + ": " + std::strerror(errno);
        return -1;
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    m_path = path;
    m_fd = std::move(fd);
    m_end = bytes.size();
    return 0;
}

bool StateFile::IsOpen() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return static_cast<bool>(m_fd);
}

// Encoding and hashing happen before the lock is taken, so that writers queue only for the write
// itself. A single entry {"change": 7} gives the 15-byte payload AM6:changeI7;EE and a piece of 52
// bytes: 36 for the header line, the payload and a newline.
uint64_t StateFile::Write(const PObject::array_type& entries)
{
    if (!IsOpen()) {
        return 0;
    }
    PObject all;
    all.asArray() = entries;
    std::string payload;
    Encode(all, payload);
    const std::string piece = std::to_string(payload.size()) + " " + HashMD5(payload) + "\n" + payload + "\n";

    const std::lock_guard<std::mutex> hold(m_lock);
    if (!m_fd) {
        return 0;
    }
    size_t written = 0;
    if (DriftvaleApplication::FileRegion::WriteFullyAt(m_fd.get(), piece.data(), piece.size(),
                                                       static_cast<off_t>(m_end), written) != 0) {
        LOG_CRIT(kServerLog, "cannot write the server state %s: %s; the server ends", m_path.c_str(),
                 std::strerror(errno));
        std::_Exit(1);
    }
    m_end += piece.size();
    // Numbers start at 1, which leaves 0 for a state that is not open. They follow the order in
    // the file, because offset and number move under one lock.
    return ++m_written;
}

// Takes m_sync_lock before m_lock and lets go of m_lock during the flush, so writers are not held
// up by the disk. If pieces 1 to 3 are written and three threads sync them, the first flush covers
// 3 and the other two threads return at once.
void StateFile::Sync(uint64_t number)
{
    const std::lock_guard<std::mutex> flushing(m_sync_lock);
    int fd = -1;
    uint64_t upto = 0;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (!m_fd || m_synced >= number) {
            return;
        }
        fd = m_fd.get();
        upto = m_written;
    }
    if (::fdatasync(fd) != 0) {
        LOG_CRIT(kServerLog, "cannot write the server state %s: %s; the server ends", m_path.c_str(),
                 std::strerror(errno));
        std::_Exit(1);
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    // Records the number read before the flush, not m_written: a piece added meanwhile may not be
    // on disk yet.
    m_synced = upto;
}

uint64_t StateFile::Written() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_written;
}
