#include "client/core/handlers/internal/received-content.h"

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

void ReceivedContent::Begin(int fd, const ustring& file, uint64_t offset, uint64_t size)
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
    if (reader->start(fd, size) != 0)
        spoiled = true;
}

void ReceivedContent::Stored(uint64_t end)
{
    if (!spoiled && reader && reader->follow(end) != 0)
        spoiled = true;
}

void ReceivedContent::End(bool whole)
{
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
