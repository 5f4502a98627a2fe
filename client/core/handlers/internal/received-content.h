#pragma once

#include <cstdint>
#include <memory>

#include "lib/fs/temp-file.h"
#include "protocol/pstream.h"
#include "rsapi/following-file-reader.h"
#include "ustring/ustring.h"

// The digest and signature of a downloaded file, computed while its bytes
// arrive: the receipt of the next step overlaps the hashing of the last,
// and the placer need not read the file again. Only a file received whole,
// from its first byte, in one region is taken; anything else (a resumed
// receipt, a second binary, a cut transfer) leaves the placer to read the
// file as before.
//
// One per download, on the worker's thread, installed on the context's
// stream for the exchange (Follow) and outliving it.
class ReceivedContent : public PStream::ReceiveFollower {
public:
    // The signature goes to a fresh name of signature_dir; abort_flag (the
    // worker's) stops the hashing.
    ReceivedContent(const ustring& signature_dir, uint32_t block_size, uint32_t hash_size, int* abort_flag);
    ~ReceivedContent() override;

    void Begin(int fd, const ustring& path, uint64_t offset, uint64_t length) override;
    void Stored(uint64_t end) override;
    void End(bool whole) override;

    // When the file at path of size bytes was followed whole: true, with
    // its MD4 in digest and its signature handed to signature (which held
    // no file).
    bool Take(const ustring& path, uint64_t size, ustring& digest, TempFile& signature);

private:
    const ustring signature_dir;
    const uint32_t block_size;
    const uint32_t hash_size;
    int* const abort_flag;
    std::unique_ptr<FollowingFileReader> reader;
    TempFile signature;
    ustring path;
    uint64_t length = 0;
    // The receipt's descriptor from Begin to End, and how far the disk was
    // asked to write it back.
    int fd = -1;
    uint64_t written_back = 0;
    ustring digest;
    // A region began; it was whole and its pass succeeded; any use is over.
    bool began = false;
    bool done = false;
    bool spoiled = false;
};
