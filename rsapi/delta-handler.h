#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "lib/crypto/digest.h"
#include "rsapi/background-job.h"
#include "rsapi/grow-buffer.h"
#include "rsapi/output-file.h"
#include "rsapi/rolling-checksum.h"
#include "rsapi/signature-handler.h"
#include "rsapi/xio.h"
#include "ustring/ustring.h"

namespace rsapi {

// One entry of the loaded signature: its weak sum and its block number.
struct DeltaBlock {
    uint32_t weaksum;
    uint32_t index;
};

// Writes the delta of the streamed data against a stored signature: runs of
// blocks found in the signature become copy commands, everything else
// literals. The signature is held in memory for the pass (its entries, a
// table sorted by weak and strong sum, and a hash table over the weak sums),
// so memory follows the size of the signature, not of the data.
class DeltaHandler {
public:
    DeltaHandler(const ustring& delta_file, const ustring& signature_file);

    // The new signature written in the same pass, given each chunk before
    // the delta is: a window on a block boundary then takes its strong sum
    // from there when both signatures have the same block length and it
    // holds enough of each sum, instead of digesting the block again.
    void shareSignature(SignatureHandler* signature) { new_signature = signature; }

    int begin();
    // Matches the chunk on a thread of its own (BackgroundJob), so that the
    // reader fetches the next chunk meanwhile; wait() before the next one.
    int update(const void* buffer, size_t length);
    int wait();
    int end();
    // Closes the finished delta (not synced: the data gives it again).
    int prepare() { return out.prepare(); }
    // Moves the finished delta into place; only after a whole pass.
    int commit() { return out.commit(); }
    // Removes the unfinished output of a failed pass.
    void discard() { out.discard(); }

private:
    // The span of sig_stat whose entries share one weak sum; end 0 = empty slot.
    struct WeakRange {
        uint32_t weaksum;
        uint32_t begin;
        uint32_t end;
    };
    static constexpr size_t NO_MISMATCH = static_cast<size_t>(-1);

    int loadSignature();
    int loadHeader(const fd_t& fd);
    int loadBody(const fd_t& fd);
    void releaseSignature();
    const uint8_t* entryOf(uint32_t index) const { return sig_body.get() + size_t{index} * (hash_size + 4); }
    const WeakRange* lookup(uint32_t weaksum) const;
    // The MD4 digest of the window, computed at most once per position;
    // nullptr when the digest fails.
    const uint8_t* windowDigest(size_t window);
    // 1 when the window at this offset of read_buffer continues or starts a
    // run of matched blocks, 0 when not, -1 on failure.
    // The matching of the chunk given to update().
    int matchChunk();
    int matchBlock(size_t window);
    int findMatch(size_t window);
    int extendMatch(size_t window);
    int clearMatch();
    int clearMismatch(size_t window);
    int appendLiteral(const uint8_t* bytes, size_t length);
    int appendWriteBuffer(const void* buffer, size_t length);

    ustring signature_file;
    OutputFile out;
    uint32_t block_size = 0;
    uint32_t hash_size = 0;
    std::unique_ptr<uint8_t[]> sig_body;
    std::unique_ptr<DeltaBlock[]> sig_stat;
    size_t sig_block_count = 0;
    std::unique_ptr<WeakRange[]> weak_table;
    uint32_t weak_mask = 0;
    unsigned weak_shift = 0;
    GrowBuffer read_buffer;
    // Where in the data read_buffer starts.
    uint64_t read_offset = 0;
    GrowBuffer write_buffer;
    SignatureHandler* new_signature = nullptr;
    // new_signature, when its sums serve this delta's windows.
    SignatureHandler* shared_sums = nullptr;
    uint64_t match_start = 0;
    uint64_t match_count = 0;
    size_t mismatch_start = NO_MISMATCH;
    RSRollingChecksum checksum;
    Digest md4;
    uint8_t window_md4[16] = {};
    bool window_md4_ready = false;
    const uint8_t* chunk = nullptr;
    size_t chunk_size = 0;
    fd_aio_t aio;      // it waits for its write before the buffers go
    BackgroundJob job; // last: it finishes its matching before the rest goes
};

} // namespace rsapi
