#include "rsapi/signature-handler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "rsapi/big-endian.h"
#include "rsapi/diag.h"
#include "rsapi/rolling-checksum.h"
#include "rsapi/rs-constant.h"

namespace rsapi {

SignatureHandler::BlockRun::BlockRun(const SignatureHandler& owner)
    : owner(owner), md4(Digest::MD4), job([this] { return sum(); })
{
}

int SignatureHandler::BlockRun::sum()
{
    bool ok = true;
    for (size_t i = 0; i < count; ++i)
        ok = owner.updateBlock(md4, blocks + i * owner.block_size, owner.block_size,
                               entries + i * owner.entrySize()) &&
             ok;
    return ok ? 0 : -1;
}

SignatureHandler::SignatureHandler(const ustring& file)
    : out(file, AtomicFile::kRebuildable), md4(Digest::MD4)
{
    for (auto& run : runs)
        run.reset(new BlockRun(*this));
}

void SignatureHandler::setBlockSize(uint32_t size)
{
    // Only what a delta against the signature will accept.
    if (size != 0 && size <= RSConstant::MAX_BLOCK_SIZE)
        block_size = size;
}

void SignatureHandler::setHashSize(uint32_t size)
{
    if (size >= RSConstant::MIN_HASH_SIZE && size <= RSConstant::MAX_HASH_SIZE)
        hash_size = size;
}

size_t SignatureHandler::getSignatureSize(size_t data_length) const
{
    return (data_length / block_size + 2) * entrySize();
}

int SignatureHandler::begin()
{
    read_buffer.reset(new (std::nothrow) uint8_t[block_size]);
    read_buffer_size = 0;
    write_buffer.clear();
    blocks_before = 0;
    chunk_blocks = 0;
    if (!read_buffer) {
        errno = ENOMEM;
        RS_DIAG_ERRNO("malloc");
        return -1;
    }
    if (!md4.Ok() || out.open() != 0)
        return -1;
    uint8_t header[12];
    storeBigEndian(RSConstant::MAGIC_SIGNATURE, 4, header);
    storeBigEndian(block_size, 4, header + 4);
    storeBigEndian(hash_size, 4, header + 8);
    // Goes out with the first entries: a small file's signature is one
    // write, not a write for its header and one for its blocks.
    return write_buffer.append(header, sizeof(header)) ? 0 : -1;
}

int SignatureHandler::update(const void* buffer, size_t length)
{
    if (!out.isOpen() || !write_buffer.reserve(write_buffer.size() + getSignatureSize(length)))
        return -1;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t n = length;
    chunk_first_block = blocks_before;
    chunk_entries_at = write_buffer.size();
    chunk_blocks = 0;
    chunk_summed = false;
    if (read_buffer_size > 0) {
        const size_t take = std::min<size_t>(block_size - read_buffer_size, n);
        std::memcpy(read_buffer.get() + read_buffer_size, p, take);
        read_buffer_size += take;
        p += take;
        n -= take;
        if (read_buffer_size == block_size) {
            if (!updateBlock(md4, read_buffer.get(), block_size, write_buffer.data() + write_buffer.size()))
                return -1;
            write_buffer.setSize(write_buffer.size() + entrySize());
            read_buffer_size = 0;
            chunk_blocks = 1;
        }
    }
    const size_t whole = n / block_size;
    chunk_blocks += whole;
    blocks_before += chunk_blocks;
    size_t given = 0;
    for (int i = 0; i < RUNS; ++i) {
        BlockRun& run = *runs[i];
        run.blocks = p + given * block_size;
        run.count = (whole - given) / (RUNS - i);
        run.entries = write_buffer.data() + write_buffer.size() + given * entrySize();
        given += run.count;
    }
    write_buffer.setSize(write_buffer.size() + whole * entrySize());
    const size_t tail = n - whole * block_size;
    if (tail > 0) {
        std::memcpy(read_buffer.get(), p + whole * block_size, tail);
        read_buffer_size = tail;
    }
    for (auto& run : runs)
        run->job.start(run->count * block_size);
    return 0;
}

bool SignatureHandler::updateBlock(Digest& digest, const uint8_t* block, size_t len, uint8_t* entry) const
{
    RSRollingChecksum weak;
    weak.update(block, len);
    storeBigEndian(weak.digest(), 4, entry);
    uint8_t strong[Digest::MAX_SIZE];
    digest.Update(block, len);
    const bool ok = digest.Final(strong) == 16;
    std::memcpy(entry + 4, strong, hash_size);
    return ok;
}

const uint8_t* SignatureHandler::blockEntry(uint64_t index)
{
    if (index < chunk_first_block || index - chunk_first_block >= chunk_blocks)
        return nullptr;
    if (!chunk_summed) {
        chunk_ok = true;
        for (auto& run : runs)
            if (run->job.finished() != 0)
                chunk_ok = false;
        chunk_summed = true;
    }
    if (!chunk_ok)
        return nullptr;
    return write_buffer.data() + chunk_entries_at + (index - chunk_first_block) * entrySize();
}

int SignatureHandler::wait()
{
    // The chunk's entries leave write_buffer below.
    chunk_blocks = 0;
    int r = 0;
    for (auto& run : runs)
        if (run->job.wait() != 0)
            r = -1;
    if (r == 0 && write_buffer.size() > 0 &&
        fd_write_all(out.fd(), write_buffer.data(), write_buffer.size()) != 0)
        r = -1;
    write_buffer.clear();
    return r;
}

int SignatureHandler::end()
{
    if (wait() != 0 || !out.isOpen())
        return -1;
    if (read_buffer_size == 0)
        return 0;
    uint8_t entry[4 + 16];
    if (!updateBlock(md4, read_buffer.get(), read_buffer_size, entry))
        return -1;
    read_buffer_size = 0;
    return fd_write_all(out.fd(), entry, entrySize());
}

} // namespace rsapi
