#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ustring/ustring.h"

namespace rsapi {
class CopyHandler;
class DeltaHandler;
class MD4HashHandler;
class SignatureHandler;
} // namespace rsapi

// Reads a file once and lets every handler see each byte in the same pass:
// copies written to files, the whole-file MD4 digest (the file hash of the
// system), a signature and a delta against a stored signature.
//
// Every output is written under a temporary name beside its target and moved
// into place only when the whole pass succeeded; the digest string is set
// only then too. A failed or aborted pass leaves the targets as they were.
// Copies are synced before they take their names; a signature and a delta,
// which the data gives again, are not (and their users check them), and
// one whose target does not exist yet is written in its place.
//
// A reader is configured, runs readFile once and is destroyed; it is used by
// one thread at a time, and its handlers may hash on threads of their own.
// Whether the signature file at path has the form a whole pass over
// data_size bytes writes with these lengths: the header, then exactly one
// entry per block. A signature cut short (a crash before its bytes reached
// the disk) or one of content of another size has not, and is not to be
// trusted as the signature of such content.
bool IsWholeSignature(const ustring& path, uint64_t data_size, uint32_t block_size, uint32_t hash_size);

class FileReader {
public:
    enum {
        ERROR_ARGUMENT = -1,     // a required file name is empty
        ERROR_SYSTEM_CALL = -2,  // a system call, an allocation or a read of the input failed
        ERROR_HANDLER_CALL = -3, // a handler reported a failure
        ERROR_ABORT = -4,        // the caller's abort flag was set
        ERROR_FILE_FORMAT = -5,  // a delta file has a bad magic number or a reserved command byte
    };

    FileReader();
    virtual ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Returns 0 or one of the codes above.
    virtual int readFile() = 0;

    // A non-zero *flag, set by another thread, stops the pass with ERROR_ABORT.
    void setAbortFlag(int* flag) { abort_flag = flag; }
    void pushCopyHandler(const ustring& file);
    // At a successful end the digest text goes to `hash`, which must outlive
    // the reader's readFile.
    void setMD4HashHandler(ustring& hash);
    // block_size is taken when in 1..1 MiB, hash_size when in 1..16; else
    // 2048 and 8 (RSConstant's limits).
    void setSignatureHandler(const ustring& file, uint32_t block_size, uint32_t hash_size);

    // The short names the readers' callers use.
    void pushCopyFile(const ustring& file) { pushCopyHandler(file); }
    void setHashString(ustring& hash) { setMD4HashHandler(hash); }
    void setSignature(const ustring& file, uint32_t block_size, uint32_t hash_size)
    {
        setSignatureHandler(file, block_size, hash_size);
    }

    // A delta of the streamed data against the signature in signature_file.
    void setDeltaHandler(const ustring& delta_file, const ustring& signature_file);

protected:
    bool aborted() const { return abort_flag && *abort_flag != 0; }

    // One step fanned out to every handler: copies in order, then the MD4,
    // the signature and the delta handler; a failing copy skips the later
    // copies, the others are always called. 0, ERROR_HANDLER_CALL, or
    // ERROR_ABORT when the flag is seen before a copy handler.
    int begin();
    int update(const void* buffer, size_t length);
    int wait();
    int end();

    // The readers hand their data over in chunks, two of which alternate:
    // the next one fills while the handlers still work on the last. A chunk
    // holds CHUNK_SIZE bytes, or less for input expected to be smaller (it
    // may still grow while read: it then takes more chunks). Chunks of up to
    // SPARE_CHUNK_SIZE are kept for the thread's next pass; larger ones are
    // freed when the pass ends. allocateChunks gives ERROR_SYSTEM_CALL when
    // memory is short.
    static constexpr size_t CHUNK_SIZE = 1024 * 1024;
    static constexpr size_t SPARE_CHUNK_SIZE = 64 * 1024;
    static constexpr uint64_t UNKNOWN_SIZE = UINT64_MAX;
    int allocateChunks(uint64_t expected_size);
    // The free room of the chunk being filled.
    uint8_t* chunkRoom(size_t* room);
    // n bytes were written at chunkRoom(); a full chunk goes to the handlers.
    // 0 or ERROR_HANDLER_CALL.
    int chunkFilled(size_t n);
    // Hands over a partly filled chunk and waits for the handlers.
    int flushChunks();

    // Ends the pass whatever happened before (status is its result so far):
    // waits for the handlers, ends them, and on success moves every output
    // into place. Returns the result of the pass.
    int finish(int status);

private:
    // Runs step on each handler: the copies, the digest, the signature, and
    // the delta unless with_delta is false.
    template <typename Step>
    int fanOut(bool check_abort, bool stop_copies_on_failure, Step step, bool with_delta = true);
    int pushChunk();
    void releaseChunks();
    int commit();
    void discard();

    int* abort_flag = nullptr;
    std::unique_ptr<uint8_t[]> chunks[2];
    size_t chunk_size = 0;
    size_t fill_index = 0;
    size_t fill_size = 0;
    bool chunk_in_flight = false;
    std::vector<std::unique_ptr<rsapi::CopyHandler>> copy_handler_list;
    std::unique_ptr<rsapi::MD4HashHandler> md4_hash_handler;
    std::unique_ptr<rsapi::SignatureHandler> signature_handler;
    std::unique_ptr<rsapi::DeltaHandler> delta_handler;
};
