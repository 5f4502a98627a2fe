/*
 * Turns streamed data into a list of copy and literal commands against a stored signature. begin()
 * loads and indexes the signature, then writes the delta's magic; after that each update() must be
 * paired with a wait() before the next, and end() closes the command list. Matching slides a
 * one-block window over read_buffer, gathers commands in write_buffer and queues that buffer as
 * one asynchronous write per chunk. At most one run is open at a time: matched blocks, held as
 * block numbers, or unmatched bytes, held as an offset into read_buffer.
 */
#include "rsapi/delta-handler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "rsapi/big-endian.h"
#include "rsapi/diag.h"
#include "rsapi/rs-constant.h"

namespace rsapi {

namespace {

const size_t kSignatureHeaderSize = 12;

// Spreads weak sums over the hash table (Fibonacci hashing).
uint32_t spread(uint32_t weaksum)
{
    // The product wraps at 32 bits and its top bits are the best mixed, so callers shift right by
    // weak_shift rather than mask the low bits.
    return weaksum * 2654435769u;
}

// A count of 0 still allocates one element, so null means failure even for a signature without
// entries. The elements start uninitialised; the caller must fill them before reading.
template <typename T>
std::unique_ptr<T[]> allocateArray(size_t n)
{
    std::unique_ptr<T[]> a(new (std::nothrow) T[n == 0 ? 1 : n]);
    if (!a) {
        errno = ENOMEM;
        RS_DIAG_ERRNO("malloc");
    }
    return a;
}

} // namespace

DeltaHandler::DeltaHandler(const ustring& delta_file, const ustring& signature_file)
    : signature_file(signature_file), out(delta_file, AtomicFile::kRebuildable), md4(Digest::MD4),
      job([this] { return matchChunk(); })
{
}

int DeltaHandler::begin()
{
    read_buffer.clear();
    read_offset = 0;
    write_buffer.clear();
    checksum.clear();
    match_start = 0;
    match_count = 0;
    mismatch_start = NO_MISMATCH;
    // The signature comes first, so a missing or malformed one fails the pass before the output is
    // opened. It also sets block_size and hash_size, which the test below compares.
    if (loadSignature() != 0 || !md4.Ok() || out.open() != 0)
        return -1;
    // The other signature's sums may be longer but not shorter: with hash_size 8 here, the first 8
    // bytes of a 16-byte sum are enough, while the reverse would leave bytes missing.
    shared_sums = new_signature != nullptr && new_signature->blockSize() == block_size &&
                          new_signature->hashSize() >= hash_size
                      ? new_signature
                      : nullptr;
    uint8_t magic[4];
    storeBigEndian(RSConstant::MAGIC_DELTA, 4, magic);
    return fd_write_all(out.fd(), magic, sizeof(magic));
}

int DeltaHandler::loadSignature()
{
    ScopedFd fd;
    if (fd_open_read(signature_file, fd.ptr()) != 0)
        return -1;
    return loadHeader(fd.get()) == 0 && loadBody(fd.get()) == 0 ? 0 : -1;
}

int DeltaHandler::loadHeader(const fd_t& fd)
{
    uint8_t header[kSignatureHeaderSize];
    size_t got = 0;
    while (got < sizeof(header)) {
        const ssize_t n = fd_read(fd, header + got, sizeof(header) - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // The length is tested first because after a short read part of header is uninitialised.
    if (got < sizeof(header) || loadBigEndian32(header) != RSConstant::MAGIC_SIGNATURE) {
        RS_DIAG("invalid signature header");
        return -1;
    }
    block_size = loadBigEndian32(header + 4);
    // A zero length would stop the window from advancing after a match and make windowDigest()
    // divide by zero.
    if (block_size == 0 || block_size > RSConstant::MAX_BLOCK_SIZE) {
        RS_DIAG("invalid signature block size %u (1 to %u)", block_size, RSConstant::MAX_BLOCK_SIZE);
        return -1;
    }
    hash_size = loadBigEndian32(header + 8);
    // The upper limit keeps copies into window_md4 and comparisons against it within its 16 bytes.
    if (hash_size < RSConstant::MIN_HASH_SIZE || hash_size > RSConstant::MAX_HASH_SIZE) {
        RS_DIAG("invalid signature hash size %u (%u to %u)", hash_size, RSConstant::MIN_HASH_SIZE,
                RSConstant::MAX_HASH_SIZE);
        return -1;
    }
    return 0;
}

int DeltaHandler::loadBody(const fd_t& fd)
{
    uint64_t file_size = 0;
    if (fd_stat(fd, &file_size) != 0) {
        RS_DIAG_ERRNO("fd_stat");
        return -1;
    }
    const uint64_t entry_size = hash_size + 4;
    // An entry is a 4-byte weak sum followed by hash_size bytes of strong sum. With hash_size 8, a
    // file of 48 bytes has (48 - 12) / 12 = 3 entries; the division drops a partial entry at the
    // end.
    const uint64_t count = (file_size - kSignatureHeaderSize) / entry_size;
    // Block numbers are 32 bits wide; no real signature comes near that.
    if (count >= UINT32_MAX) {
        RS_DIAG("invalid signature header");
        return -1;
    }
    sig_block_count = static_cast<size_t>(count);
    const size_t body_size = sig_block_count * entry_size;
    sig_body = allocateArray<uint8_t>(body_size);
    sig_stat = allocateArray<DeltaBlock>(sig_block_count);
    if (!sig_body || !sig_stat)
        return -1;
    size_t got = 0;
    // Reading goes on from the file position loadHeader() left, just behind the header.
    while (got < body_size) {
        const ssize_t n = fd_read(fd, sig_body.get() + got, body_size - got);
        if (n <= 0) {
            // End of file sets no errno, so one is supplied for the message below.
            if (n == 0)
                errno = EIO;
            RS_DIAG_ERRNO("fd_read");
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    for (size_t i = 0; i < sig_block_count; ++i)
        sig_stat[i] = {loadBigEndian32(entryOf(static_cast<uint32_t>(i))), static_cast<uint32_t>(i)};
    const uint32_t hs = hash_size;
    // Sorting puts equal weak sums side by side, which the range building below needs, and orders
    // them by strong sum for the binary search in findMatch(). sig_body stays in block order, so
    // extendMatch() can reach the next block directly.
    std::sort(sig_stat.get(), sig_stat.get() + sig_block_count,
              [this, hs](const DeltaBlock& x, const DeltaBlock& y) {
                  if (x.weaksum != y.weaksum)
                      return x.weaksum < y.weaksum;
                  const int c = std::memcmp(entryOf(x.index) + 4, entryOf(y.index) + 4, hs);
                  return c != 0 ? c < 0 : x.index < y.index;
              });

    // At most half full, so that a miss, the common case while rolling,
    // ends after a probe or two.
    unsigned bits = 4;
    // For 100 blocks this stops at 8 bits: 256 slots, a shift of 24 and a mask of 255. An empty
    // signature gets 16 empty slots, so lookups still end.
    while ((size_t{1} << bits) < 2 * sig_block_count)
        ++bits;
    weak_shift = 32 - bits;
    weak_mask = static_cast<uint32_t>((uint64_t{1} << bits) - 1);
    weak_table = allocateArray<WeakRange>(size_t{1} << bits);
    if (!weak_table)
        return -1;
    std::fill(weak_table.get(), weak_table.get() + (size_t{1} << bits), WeakRange{0, 0, 0});
    // One slot is filled per distinct weak sum: sorted sums 5, 5, 9 give the ranges 0 to 2 and 2
    // to 3, end excluded. As e is at least b + 1, a filled slot never has end 0.
    for (size_t b = 0; b < sig_block_count;) {
        size_t e = b + 1;
        while (e < sig_block_count && sig_stat[e].weaksum == sig_stat[b].weaksum)
            ++e;
        uint32_t slot = spread(sig_stat[b].weaksum) >> weak_shift;
        while (weak_table[slot].end != 0)
            slot = (slot + 1) & weak_mask;
        weak_table[slot] = {sig_stat[b].weaksum, static_cast<uint32_t>(b), static_cast<uint32_t>(e)};
        b = e;
    }
    return 0;
}

void DeltaHandler::releaseSignature()
{
    sig_body.reset();
    sig_stat.reset();
    weak_table.reset();
    sig_block_count = 0;
}

// Probes exactly as loadBody() inserted, so hash, shift and step must change together. Slots are
// not removed one by one, so an empty one proves the sum absent. The end test must precede the
// comparison, since empty slots carry weak sum 0 and would otherwise match it.
const DeltaHandler::WeakRange* DeltaHandler::lookup(uint32_t weaksum) const
{
    uint32_t slot = spread(weaksum) >> weak_shift;
    for (;;) {
        const WeakRange& r = weak_table[slot];
        if (r.end == 0)
            return nullptr;
        if (r.weaksum == weaksum)
            return &r;
        slot = (slot + 1) & weak_mask;
    }
}

const uint8_t* DeltaHandler::windowDigest(size_t window)
{
    if (!window_md4_ready) {
        // The position counts from the start of the data, not of the buffer: read_offset 4096 plus
        // window 2048 is 6144, which with 2048-byte blocks is the start of block 3.
        const uint64_t at = read_offset + window;
        const uint8_t* entry = shared_sums != nullptr && at % block_size == 0
                                   ? shared_sums->blockEntry(at / block_size)
                                   : nullptr;
        if (entry != nullptr) {
            // Just hash_size bytes are replaced; the rest of window_md4 may be left from an
            // earlier window, so callers must not compare beyond hash_size.
            std::memcpy(window_md4, entry + 4, hash_size);
        } else {
            md4.Update(read_buffer.data() + window, block_size);
            if (md4.Final(window_md4) != sizeof(window_md4))
                return nullptr;
        }
        window_md4_ready = true;
    }
    return window_md4;
}

int DeltaHandler::update(const void* buffer, size_t length)
{
    // The pointer alone is kept, so the caller's chunk must stay unchanged until wait(), which is
    // also where a matching failure is reported.
    chunk = static_cast<const uint8_t*>(buffer);
    chunk_size = length;
    job.start(length);
    return 0;
}

int DeltaHandler::matchChunk()
{
    if (!out.isOpen() || !read_buffer.append(chunk, chunk_size))
        return -1;
    const uint8_t* rb = read_buffer.data();
    const size_t n = read_buffer.size();
    // Between chunks the checksum covers exactly the bytes left in read_buffer, fewer than a
    // block. With 2047 bytes left and blocks of 2048, one new byte completes the window.
    if (checksum.size() < block_size) {
        const size_t have = checksum.size();
        checksum.update(rb + have, std::min<size_t>(block_size - have, n - have));
        if (checksum.size() < block_size)
            return 0;
    }
    size_t pos = 0;
    for (;;) {
        const int r = matchBlock(pos);
        if (r < 0) {
            write_buffer.clear();
            return -1;
        }
        if (r == 0) {
            // Rotating needs the byte just past the window. With block length 4 and n = 10, the
            // window at 6 ends at the last byte, so byte 6 is rolled out and 3 bytes wait for the
            // next chunk.
            if (n - pos - 1 < block_size) {
                checksum.roll_out(rb[pos]);
                ++pos;
                break;
            }
            checksum.rotate(rb[pos], rb[pos + block_size]);
            ++pos;
        } else {
            pos += block_size;
            checksum.clear();
            const size_t next = std::min<size_t>(block_size, n - pos);
            checksum.update(rb + pos, next);
            if (next < block_size)
                break;
        }
    }
    // An open literal is an offset into read_buffer and must be written before consume() shifts
    // the data, so a long one is split at chunk ends. An open copy run holds block numbers and
    // carries over to the next chunk.
    if (clearMismatch(pos) != 0) {
        write_buffer.clear();
        return -1;
    }
    read_buffer.consume(pos);
    read_offset += pos;
    if (write_buffer.size() == 0)
        return 0;
    return fd_aio_write(&aio, out.fd(), write_buffer.data(), write_buffer.size());
}

int DeltaHandler::matchBlock(size_t window)
{
    window_md4_ready = false;
    // Extending comes before a fresh search so that repeated content stays one command: three
    // equal stored blocks met in sequence give one copy of blocks 0 to 2, where searching each
    // time would return block 0 thrice.
    if (match_count > 0) {
        const int r = extendMatch(window);
        if (r != 0)
            return r;
        if (clearMatch() != 0)
            return -1;
    }
    const int r = findMatch(window);
    if (r < 0)
        return -1;
    // The literal bytes precede this block in the data, so their command goes out now; the copy
    // follows when its run closes.
    if (r > 0)
        return clearMismatch(window) == 0 ? 1 : -1;
    if (mismatch_start == NO_MISMATCH)
        mismatch_start = window;
    return 0;
}

int DeltaHandler::findMatch(size_t window)
{
    const WeakRange* range = lookup(checksum.digest());
    if (!range)
        return 0;
    const uint8_t* strong = windowDigest(window);
    if (!strong)
        return -1;
    // Entries of one weak sum are sorted by strong sum, then block number:
    // the first equal one is the lowest block with this content.
    const DeltaBlock* first = sig_stat.get() + range->begin;
    const DeltaBlock* last = sig_stat.get() + range->end;
    const size_t hs = hash_size;
    const DeltaBlock* hit =
        std::lower_bound(first, last, strong, [this, hs](const DeltaBlock& e, const uint8_t* s) {
            return std::memcmp(entryOf(e.index) + 4, s, hs) < 0;
        });
    if (hit == last || std::memcmp(entryOf(hit->index) + 4, strong, hs) != 0)
        return 0;
    match_start = hit->index;
    match_count = 1;
    return 1;
}

int DeltaHandler::extendMatch(size_t window)
{
    const uint64_t next = match_start + match_count;
    if (next >= sig_block_count)
        return 0;
    const uint8_t* entry = entryOf(static_cast<uint32_t>(next));
    // The weak sums are compared first, which spares a digest when they differ.
    if (loadBigEndian32(entry) != checksum.digest())
        return 0;
    const uint8_t* strong = windowDigest(window);
    if (!strong)
        return -1;
    if (std::memcmp(entry + 4, strong, hash_size) != 0)
        return 0;
    ++match_count;
    return 1;
}

int DeltaHandler::clearMatch()
{
    if (match_count == 0)
        return 0;
    uint8_t command[RSConstant::MAX_COPY_COMMAND];
    // With 2048-byte blocks, a run of 3 from block 5 becomes a copy of 6144 bytes from offset
    // 10240.
    const size_t len =
        RSConstant::writeCopyCommand(match_start * block_size, match_count * block_size, command);
    match_start = 0;
    match_count = 0;
    return appendWriteBuffer(command, len);
}

int DeltaHandler::clearMismatch(size_t window)
{
    if (mismatch_start == NO_MISMATCH)
        return 0;
    const size_t start = mismatch_start;
    mismatch_start = NO_MISMATCH;
    return appendLiteral(read_buffer.data() + start, window - start);
}

int DeltaHandler::appendLiteral(const uint8_t* bytes, size_t length)
{
    if (length == 0)
        return 0;
    uint8_t header[RSConstant::MAX_LITERAL_HEADER];
    const size_t len = RSConstant::writeLiteralHeader(length, header);
    return appendWriteBuffer(header, len) == 0 && appendWriteBuffer(bytes, length) == 0 ? 0 : -1;
}

int DeltaHandler::appendWriteBuffer(const void* buffer, size_t length)
{
    return write_buffer.append(buffer, length) ? 0 : -1;
}

int DeltaHandler::wait()
{
    // The job is waited for first because it is what starts the write. The write is then waited
    // for even if matching failed, as write_buffer must not be cleared under it.
    const int matched = job.wait();
    const ssize_t r = fd_aio_wait(&aio);
    write_buffer.clear();
    return matched != 0 || r < 0 ? -1 : 0;
}

int DeltaHandler::end()
{
    if (wait() != 0 || !out.isOpen())
        return -1;
    // What remains in read_buffer is the tail behind any open run, hence copy before literal. For
    // 5000 bytes whose first two 2048-byte blocks matched in sequence, that is a copy of 4096 and
    // a literal of 904.
    if (clearMatch() != 0 || appendLiteral(read_buffer.data(), read_buffer.size()) != 0)
        return -1;
    const uint8_t end_command = RSConstant::OP_END;
    if (appendWriteBuffer(&end_command, 1) != 0 ||
        fd_write_all(out.fd(), write_buffer.data(), write_buffer.size()) != 0)
        return -1;
    write_buffer.clear();
    read_buffer.clear();
    releaseSignature();
    return 0;
}

} // namespace rsapi
