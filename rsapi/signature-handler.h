#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lib/crypto/digest.h"
#include "rsapi/background-job.h"
#include "rsapi/grow-buffer.h"
#include "rsapi/output-file.h"
#include "rsapi/xio.h"
#include "ustring/ustring.h"

namespace rsapi {

// Writes the signature of the streamed data: a 12-byte header, then per
// block of block_size bytes its weak sum and the first hash_size bytes of
// its MD4 digest.
//
// The whole blocks of a chunk are summed by two background jobs, each taking
// half of them: summing is the costly part, and it must keep pace with the
// whole-file digest computed beside it. A chunk's entries are a few KiB and
// are written at once when the chunk is done.
class SignatureHandler {
public:
    static constexpr uint32_t DEFAULT_BLOCK_SIZE = 2048;
    static constexpr uint32_t DEFAULT_HASH_SIZE = 8;

    explicit SignatureHandler(const ustring& file);

    void setBlockSize(uint32_t size); // 0 and sizes above RSConstant::MAX_BLOCK_SIZE are ignored
    void setHashSize(uint32_t size);  // only 1 to 16 are taken
    // The room the entries of one chunk of data_length bytes may need.
    size_t getSignatureSize(size_t data_length) const;

    int begin();
    int update(const void* buffer, size_t length);
    int wait();
    int end();
    uint32_t blockSize() const { return block_size; }
    uint32_t hashSize() const { return hash_size; }
    // The entry (weak sum, then strong sum) of whole block `index` of the
    // data, counted from 0, once summed; nullptr unless the block ends in
    // the chunk last given to update() and its sums succeeded. A delta of
    // the same pass takes the strong sum of a window on a block boundary
    // from here rather than digesting the block a second time.
    const uint8_t* blockEntry(uint64_t index);
    // Closes the finished signature (not synced: the data gives it again).
    int prepare() { return out.prepare(); }
    // Moves the finished signature into place; only after a whole pass.
    int commit() { return out.commit(); }
    // Removes the unfinished output of a failed pass.
    void discard() { out.discard(); }

private:
    // Consecutive whole blocks and the room for their entries.
    struct BlockRun {
        explicit BlockRun(const SignatureHandler& owner);
        int sum();

        const SignatureHandler& owner;
        Digest md4;
        const uint8_t* blocks = nullptr;
        size_t count = 0;
        uint8_t* entries = nullptr;
        BackgroundJob job; // last: it finishes its work before the rest goes
    };
    static constexpr int RUNS = 2;

    // Writes the entry of one block; false when its digest failed.
    bool updateBlock(Digest& md4, const uint8_t* block, size_t len, uint8_t* entry) const;
    size_t entrySize() const { return size_t{hash_size} + 4; }

    OutputFile out;
    uint32_t block_size = DEFAULT_BLOCK_SIZE;
    uint32_t hash_size = DEFAULT_HASH_SIZE;
    GrowBuffer write_buffer;
    std::unique_ptr<uint8_t[]> read_buffer;
    size_t read_buffer_size = 0;
    Digest md4;
    std::unique_ptr<BlockRun> runs[RUNS];
    // The whole blocks summed before the chunk at hand.
    uint64_t blocks_before = 0;
    // The chunk at hand's whole blocks: the first one's number, how many,
    // where their entries start in write_buffer, and whether the background
    // sums of them are known to be done (and good).
    uint64_t chunk_first_block = 0;
    size_t chunk_blocks = 0;
    size_t chunk_entries_at = 0;
    bool chunk_summed = false;
    bool chunk_ok = false;
};

} // namespace rsapi
