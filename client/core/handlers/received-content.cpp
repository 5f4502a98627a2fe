#include "client/core/handlers/internal/received-content.h"

#include <fcntl.h>

ReceivedContent::ReceivedContent(const ustring& signature_dir, uint32_t block_size, uint32_t hash_size,
                                 int* abort_flag)
    : signature_dir(signature_dir), block_size(block_size), hash_size(hash_size), abort_flag(abort_flag),
      signature(signature_dir)
{
}

ReceivedContent::~ReceivedContent()
{
    if (reader)
        reader->abandon();
}

void ReceivedContent::Begin(int descriptor, const ustring& file, uint64_t offset, uint64_t size)
{
    // A second region, or one that does not start the file, is not the
    // whole content of one file.
    if (began || offset != 0) {
        spoiled = true;
        if (reader)
            reader->abandon();
        return;
    }
    began = true;
    fd = descriptor;
    written_back = 0;
    path = file;
    length = size;
    if (signature.reserve() != 0) {
        spoiled = true;
        return;
    }
    reader = std::make_unique<FollowingFileReader>();
    reader->setAbortFlag(abort_flag);
    reader->setHashString(digest);
    reader->setSignature(signature.getPath(), block_size, hash_size);
    if (reader->start(descriptor, size) != 0)
        spoiled = true;
}

void ReceivedContent::Stored(uint64_t end)
{
    if (!spoiled && reader && reader->follow(end) != 0)
        spoiled = true;
    // The disk starts on the bytes now, so that the fsync before the file
    // takes its name waits for the last ones only. A hint: a failure here
    // is the fsync's to report.
    if (fd >= 0 && end > written_back)
        ::sync_file_range(fd, static_cast<off_t>(written_back), static_cast<off_t>(end - written_back),
                          SYNC_FILE_RANGE_WRITE);
    written_back = end;
}

void ReceivedContent::End(bool whole)
{
    fd = -1;
    if (!reader)
        return;
    if (spoiled || !whole || reader->followed() != length) {
        spoiled = true;
        reader->abandon();
        return;
    }
    done = reader->readFile() == 0;
    spoiled = !done;
}

bool ReceivedContent::Take(const ustring& file, uint64_t size, ustring& out_digest, TempFile& out_signature)
{
    if (!done || spoiled || file != path || size != length)
        return false;
    out_digest = digest;
    out_signature = signature;
    // Taken once: the signature is the caller's now.
    signature = TempFile(signature_dir);
    done = false;
    return true;
}
