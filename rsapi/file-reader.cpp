#include "rsapi/file-reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "libquilcat/lib/io/unique-fd.h"
#include "rsapi/big-endian.h"
#include "rsapi/copy-handler.h"
#include "rsapi/delta-handler.h"
#include "rsapi/md4-hash-handler.h"
#include "rsapi/rs-constant.h"
#include "rsapi/signature-handler.h"

using namespace rsapi;

bool IsWholeSignature(const ustring& path, uint64_t data_size, uint32_t block_size, uint32_t hash_size)
{
    if (block_size == 0)
        return false;
    const DriftvaleApplication::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    uint8_t header[12];
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::pread(fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return false;
    const uint64_t blocks = data_size / block_size + (data_size % block_size != 0 ? 1 : 0);
    return loadBigEndian32(header) == RSConstant::MAGIC_SIGNATURE &&
           loadBigEndian32(header + 4) == block_size && loadBigEndian32(header + 8) == hash_size &&
           static_cast<uint64_t>(st.st_size) == sizeof header + blocks * (uint64_t{hash_size} + 4);
}

FileReader::FileReader() = default;

// The handlers go first (members are destroyed in reverse order), so that
// whatever they still have in flight is waited for before the chunks go.
FileReader::~FileReader() = default;

void FileReader::pushCopyHandler(const ustring& file)
{
    copy_handler_list.emplace_back(new CopyHandler(file));
}

void FileReader::setMD4HashHandler(ustring& hash)
{
    md4_hash_handler.reset(new MD4HashHandler);
    md4_hash_handler->setResultString(hash);
}

void FileReader::setSignatureHandler(const ustring& file, uint32_t block_size, uint32_t hash_size)
{
    signature_handler.reset(new SignatureHandler(file));
    signature_handler->setBlockSize(block_size);
    signature_handler->setHashSize(hash_size);
}

void FileReader::setDeltaHandler(const ustring& delta_file, const ustring& signature_file)
{
    delta_handler.reset(new DeltaHandler(delta_file, signature_file));
}

template <typename Step>
int FileReader::fanOut(bool check_abort, bool stop_copies_on_failure, Step step, bool with_delta)
{
    int status = 0;
    for (const auto& copy : copy_handler_list) {
        if (check_abort && aborted())
            return ERROR_ABORT;
        if (step(*copy) != 0) {
            status = ERROR_HANDLER_CALL;
            if (stop_copies_on_failure)
                break;
        }
    }
    // The digest, the signature and the delta work in the background; the
    // signature starts before the delta, which takes sums from it.
    if (md4_hash_handler && step(*md4_hash_handler) != 0)
        status = ERROR_HANDLER_CALL;
    if (signature_handler && step(*signature_handler) != 0)
        status = ERROR_HANDLER_CALL;
    if (with_delta && delta_handler && step(*delta_handler) != 0)
        status = ERROR_HANDLER_CALL;
    return status;
}

int FileReader::begin()
{
    // Both see each chunk, the signature first: the delta's windows on a
    // block boundary are the signature's blocks, digested once.
    if (delta_handler)
        delta_handler->shareSignature(signature_handler.get());
    return fanOut(true, true, [](auto& h) { return h.begin(); });
}

int FileReader::update(const void* buffer, size_t length)
{
    return fanOut(true, true, [buffer, length](auto& h) { return h.update(buffer, length); });
}

// Waiting ignores the abort flag and never skips a handler: a write or a
// digest still in flight reads the chunk, which must not be refilled or
// freed under it. The delta goes first: its matching reads the signature's
// entries of the chunk, which the signature's wait writes out.
int FileReader::wait()
{
    const int delta = delta_handler && delta_handler->wait() != 0 ? ERROR_HANDLER_CALL : 0;
    const int others = fanOut(
        false, false, [](auto& h) { return h.wait(); }, false);
    return delta != 0 ? delta : others;
}

int FileReader::end()
{
    return fanOut(true, true, [](auto& h) { return h.end(); });
}

// Every durable output is on disk before the first takes its name, so that a sync
// failing for one (a full or failing disk) leaves all the targets as they
// were; only a rename or a folder sync failing after that can leave a pass
// partly in place.
int FileReader::commit()
{
    for (const auto& copy : copy_handler_list)
        if (copy->prepare() != 0)
            return ERROR_HANDLER_CALL;
    if (delta_handler && delta_handler->prepare() != 0)
        return ERROR_HANDLER_CALL;
    if (signature_handler && signature_handler->prepare() != 0)
        return ERROR_HANDLER_CALL;

    for (const auto& copy : copy_handler_list)
        if (copy->commit() != 0)
            return ERROR_HANDLER_CALL;
    if (delta_handler && delta_handler->commit() != 0)
        return ERROR_HANDLER_CALL;
    if (signature_handler && signature_handler->commit() != 0)
        return ERROR_HANDLER_CALL;
    if (md4_hash_handler && md4_hash_handler->commit() != 0)
        return ERROR_HANDLER_CALL;
    return 0;
}

void FileReader::discard()
{
    for (const auto& copy : copy_handler_list)
        copy->discard();
    if (delta_handler)
        delta_handler->discard();
    if (signature_handler)
        signature_handler->discard();
}

namespace {

// The smallest power of two from 4 KiB up that holds expected_size bytes,
// at most CHUNK_SIZE.
size_t ChunkSizeFor(uint64_t expected_size, size_t largest)
{
    size_t size = 4096;
    while (size < largest && size < expected_size)
        size *= 2;
    return size;
}

// The pair of small chunks the thread's last pass used: the daemon's workers
// read file after file, most of them small, and take the same pair each time.
struct SpareChunks {
    std::unique_ptr<uint8_t[]> chunks[2];
    size_t size = 0;
};

SpareChunks& ThreadSpare()
{
    thread_local SpareChunks spare;
    return spare;
}

} // namespace

int FileReader::allocateChunks(uint64_t expected_size)
{
    fill_index = 0;
    fill_size = 0;
    const size_t wanted = ChunkSizeFor(expected_size, CHUNK_SIZE);
    if (chunk_size >= wanted)
        return 0;
    releaseChunks();
    SpareChunks& spare = ThreadSpare();
    if (wanted <= SPARE_CHUNK_SIZE && spare.size >= wanted) {
        for (size_t i = 0; i < 2; ++i)
            chunks[i] = std::move(spare.chunks[i]);
        chunk_size = spare.size;
        spare.size = 0;
        return 0;
    }
    for (auto& chunk : chunks) {
        chunk.reset(new (std::nothrow) uint8_t[wanted]);
        if (!chunk) {
            releaseChunks();
            return ERROR_SYSTEM_CALL;
        }
    }
    chunk_size = wanted;
    return 0;
}

// Only once no handler reads a chunk any more.
void FileReader::releaseChunks()
{
    SpareChunks& spare = ThreadSpare();
    if (chunk_size <= SPARE_CHUNK_SIZE && chunk_size > spare.size) {
        for (size_t i = 0; i < 2; ++i)
            spare.chunks[i] = std::move(chunks[i]);
        spare.size = chunk_size;
    }
    for (auto& chunk : chunks)
        chunk.reset();
    chunk_size = 0;
}

uint8_t* FileReader::chunkRoom(size_t* room)
{
    *room = chunk_size - fill_size;
    return chunks[fill_index].get() + fill_size;
}

int FileReader::chunkFilled(size_t n)
{
    fill_size += n;
    return fill_size == chunk_size ? pushChunk() : 0;
}

int FileReader::pushChunk()
{
    if (chunk_in_flight) {
        chunk_in_flight = false;
        if (wait() != 0)
            return ERROR_HANDLER_CALL;
    }
    // Even a failed step may have started work on the chunk: it counts as
    // in flight until waited for.
    chunk_in_flight = true;
    const int r = update(chunks[fill_index].get(), fill_size);
    fill_index ^= 1;
    fill_size = 0;
    return r == 0 ? 0 : ERROR_HANDLER_CALL;
}

int FileReader::flushChunks()
{
    if (fill_size > 0) {
        const int r = pushChunk();
        if (r != 0)
            return r;
    }
    if (!chunk_in_flight)
        return 0;
    chunk_in_flight = false;
    return wait() == 0 ? 0 : ERROR_HANDLER_CALL;
}

int FileReader::finish(int status)
{
    if (chunk_in_flight) {
        chunk_in_flight = false;
        if (wait() != 0 && status == 0)
            status = ERROR_HANDLER_CALL;
    }
    fill_size = 0;
    const int ended = end();
    releaseChunks();
    if (status == 0 && ended != 0)
        status = ERROR_HANDLER_CALL;
    if (status == 0)
        status = commit();
    if (status != 0)
        discard();
    return status;
}
