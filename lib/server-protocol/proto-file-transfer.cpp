/*
 * Sends and receives one file as a run of sections: a type byte, the full file length, then
 * numbered data blocks. The public functions choose a plain or resumable form and a source; paths
 * are opened and handed to WriteFromStream, while descriptors have a loop of their own in
 * WriteFromDescriptor. On the other side ReadToPath opens the target and ReceiveInto fills it
 * until the announced length is reached. The length counts the whole file even when resuming, so
 * both ends must be given the same offset. After a failure the two ends may be out of step, as
 * sections may already have been sent.
 */
#include "lib/server-protocol/proto-file-transfer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-log.h"
#include "lib/server-protocol/proto-section.h"

namespace {

// Progress lines come every this many blocks.
constexpr unsigned long long kProgressBlocks = 1280;

// Closes a file on every early return. unique_ptr does not call it for a null pointer, so a failed
// fopen needs no special case. ReadToPath releases its pointer and closes the file itself, because
// a deleter cannot report the result of fclose.
struct FileCloser {
    void operator()(FILE* fp) const { fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The two block sizes differ in their buffer and in which lines they log.
struct TransferForm {
    unsigned int block;
    // Lets the senders start at an offset and turns on the receiver's progress lines. Without it
    // the senders do not move to an offset, so the plain entry points pass 0.
    bool resumable;
};

constexpr TransferForm kPlain{PROTO_FILE_BLOCK, false};
constexpr TransferForm kResumable{PROTO_FILE_BLOCK_2, true};

std::unique_ptr<char[]> AllocBlock(unsigned int size)
{
    // The nothrow form gives null instead of an exception, and the callers turn that into ERR_SYS.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) {
        LOG_CRIT(kProtoCommonLog, "out of memory");
    }
    return buf;
}

int WriteTypeSection(Channel& ch, unsigned char is_delta)
{
    // Sent as a uint8_t, the type ReceiveInto reads it back into; the length below is likewise a
    // uint64_t and the block number a uint32_t.
    const int r = ProtoWriteSection(ch, SPROTO_ID_DELTATYPE, static_cast<uint8_t>(is_delta));
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: Failed to get delta type. %s", GetErrorString(r));
    }
    return r;
}

int WriteSizeSection(Channel& ch, unsigned long long size)
{
    const int r = ProtoWriteSection(ch, SPROTO_ID_DELTALEN, static_cast<uint64_t>(size));
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: Failed to send block count. %s", GetErrorString(r));
    }
    return r;
}

int Flush(Channel& ch)
{
    const int r = ch.FlushWrite(0);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: Failed to send data. %s", GetErrorString(r));
    }
    return r;
}

// One numbered block, flushed at once.
int WriteBlock(Channel& ch, uint32_t block_no, const char* data, size_t len)
{
    // The number goes before its data because ReceiveInto reads the two sections in that order.
    int r = ProtoWriteSection(ch, SPROTO_ID_DELTAID, block_no);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: Failed to send delta id. %s", GetErrorString(r));
        return r;
    }
    r = ProtoWriteSection(ch, SPROTO_ID_DELTADATA, data, static_cast<unsigned int>(len));
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: Failed to send delta data. %s", GetErrorString(r));
        return r;
    }
    return Flush(ch);
}

// The next read never asks for more than the size announced in the leading
// sections still allows: a file that grows while it is sent would otherwise
// put bytes on the wire that the receiver takes for the next message.
size_t NextReadLength(const TransferForm& form, unsigned long long remaining)
{
    // With 10 bytes remaining and a larger block the result is 10. With nothing remaining it is 0,
    // which both send loops take as the end of the file.
    return remaining < form.block ? static_cast<size_t>(remaining) : form.block;
}

using SteadyClock = std::chrono::steady_clock;

void LogSendProgress(SteadyClock::time_point start, unsigned long long sent, unsigned long long offset,
                     unsigned long long size)
{
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - start).count();
    // Also keeps the division below from having a zero divisor.
    if (seconds < 1) {
        return;
    }
    // The KB count includes the part skipped by the offset, the speed only what this call sent.
    // 128 bytes are one kilobit, so 1280000 bytes in 10 seconds give 1280000 / 1280 = 1000 Kb/s.
    LOG_INFO(kProtoCommonLog, "FileTransfer: %llu/%llu KB, speed: %lf Kb/s", (sent + offset) >> 10,
             size >> 10, static_cast<double>(sent) / static_cast<double>(seconds * 128));
}

int SeekStream(FILE* fp, unsigned long long offset, unsigned long long size, const TransferForm& form)
{
    // Rewinding makes the transfer start at the first byte wherever the caller left the stream.
    if (!form.resumable || offset == 0) {
        rewind(fp);
        return 0;
    }
    // Keeps size - offset in WriteFromStream from wrapping to a huge number. An offset equal to
    // size is allowed and sends no blocks.
    if (offset > size) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: offset %llu is larger than size %llu ", offset, size);
        return ERR_SYS;
    }
    if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: fail to seek to offset %llu, %s", offset, strerror(errno));
        return ERR_SYS;
    }
    return 0;
}

int WriteFromStream(Channel& ch, unsigned char is_delta, FILE* fp, unsigned long long offset,
                    const TransferForm& form)
{
    int r = WriteTypeSection(ch, is_delta);
    if (r < 0) {
        return r;
    }
    // The size is taken once, and this value is both announced and used as the limit of the loop,
    // so later growth of the file is not sent.
    unsigned long long size = 0;
    if (GetSizeFromFilePointer(fp, size) < 0) {
        return ERR_SYS;
    }
    r = WriteSizeSection(ch, size);
    if (r < 0) {
        return r;
    }
    // A length of 0 tells the receiver to expect no blocks, so the two leading sections are the
    // whole message and only need flushing.
    if (size == 0) {
        return ch.FlushWrite(0);
    }
    r = SeekStream(fp, offset, size, form);
    if (r < 0) {
        return r;
    }
    const std::unique_ptr<char[]> buf = AllocBlock(form.block);
    if (!buf) {
        return ERR_SYS;
    }

    const SteadyClock::time_point start = SteadyClock::now();
    unsigned long long progress_due = kProgressBlocks;
    unsigned long long blocks = 0;
    unsigned long long sent = 0;
    // Only the tail travels: a file of 1000 bytes resumed at 400 announces 1000 but sends 600.
    const unsigned long long to_send = size - offset;
    for (;;) {
        const size_t want = NextReadLength(form, to_send - sent);
        const size_t n = want == 0 ? 0 : fread(buf.get(), 1, want, fp);
        // fread returns less than asked only at the end of the file or on an error, so ferror is
        // needed to tell the two apart. The caller gets ERR_SYS whatever the flush returns.
        if (n < want && ferror(fp)) {
            LOG_ERROR(kProtoCommonLog, "WriteFile: fread: %s", strerror(errno));
            ch.FlushWrite(0);
            return ERR_SYS;
        }
        if (n == 0) {
            LOG_DEBUG(kProtoCommonLog, "WriteFile: End of file");
            break;
        }
        // A block shorter than the buffer is the last one. When the data is an exact multiple of
        // the block size, the last block is full; the loop then runs once more and ends with want
        // at 0.
        const bool last = n < form.block;
        if (last) {
            LOG_DEBUG(kProtoCommonLog, "WriteFile: Send %llu bytes", sent);
        }
        r = WriteBlock(ch, static_cast<uint32_t>(blocks), buf.get(), n);
        if (r < 0) {
            return r;
        }
        ++blocks;
        sent += n;
        // Progress is logged after blocks 1280, 2560 and so on, if at least a second has passed.
        if (blocks == progress_due) {
            LogSendProgress(start, sent, offset, size);
            progress_due += kProgressBlocks;
        }
        if (last) {
            break;
        }
    }
    r = Flush(ch);
    if (r < 0) {
        return r;
    }
    // r is not negative here. The resumable form hands on the flush result as it is, so its
    // callers should test for a negative value rather than for non-zero.
    return form.resumable ? r : 0;
}

int WriteFromDescriptor(Channel& ch, unsigned char is_delta, int fd, unsigned long long offset,
                        const TransferForm& form)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: stat: %s", strerror(errno));
        return ERR_SYS;
    }
    const unsigned long long size = static_cast<unsigned long long>(st.st_size);
    // Checked before the first section is written, so this refusal puts nothing on the wire. It
    // also keeps size - offset below from wrapping.
    if (form.resumable && offset > size) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: offset %llu is larger than size %llu", offset, size);
        return ERR_SYS;
    }
    int r = WriteTypeSection(ch, is_delta);
    if (r < 0) {
        return r;
    }
    r = WriteSizeSection(ch, size);
    if (r < 0) {
        return r;
    }
    const std::unique_ptr<char[]> buf = AllocBlock(form.block);
    if (!buf) {
        return ERR_SYS;
    }
    // The plain form does not seek, so its caller must hand over a descriptor that stands at the
    // start of the file.
    if (form.resumable && lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: Failed to lseek to offset. %s", strerror(errno));
        return ERR_SYS;
    }

    const unsigned long long to_send = size - offset;
    unsigned long long sent = 0;
    for (uint32_t block_no = 0;; ++block_no) {
        const size_t want = NextReadLength(form, to_send - sent);
        if (want == 0) {
            return 0;
        }
        // read may return fewer bytes than asked without being at the end, so a short count does
        // not stop this loop as it does in WriteFromStream. The bytes go out as a shorter block
        // and the next pass asks for the rest. A read interrupted by a signal is simply repeated.
        ssize_t n;
        do {
            n = read(fd, buf.get(), want);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            LOG_ERROR(kProtoCommonLog, "WriteFile: read: %s", strerror(errno));
            return ERR_SYS;
        }
        r = WriteBlock(ch, block_no, buf.get(), static_cast<size_t>(n));
        if (r < 0) {
            return r;
        }
        sent += static_cast<unsigned long long>(n);
    }
}

int WriteFromPath(Channel& ch, unsigned char is_delta, const ustring& file_path, unsigned long long offset,
                  const TransferForm& form)
{
    // Opened before any section is written, so a missing file leaves the channel untouched.
    const FilePtr fp(fopen(file_path.c_str(), "rb"));
    if (!fp) {
        LOG_ERROR(kProtoCommonLog, "WriteFile: Failed to open file '%s'", file_path.c_str());
        return ERR_SYS;
    }
    return WriteFromStream(ch, is_delta, fp.get(), offset, form);
}

// Opens the target: truncated from the start, or appended to when resuming
// at the offset, which must be the target's size.
FilePtr OpenTarget(const ustring& file_path, unsigned long long offset)
{
    if (offset == 0) {
        FilePtr fp(fopen(file_path.c_str(), "wb"));
        if (!fp) {
            LOG_ERROR(kProtoCommonLog, "ReadFile: open: , %s  %s", file_path.c_str(), strerror(errno));
        }
        return fp;
    }
    // Append mode creates a missing target; its size 0 then differs from the offset and it is
    // refused below, leaving an empty file behind.
    FilePtr fp(fopen(file_path.c_str(), "ab"));
    if (!fp) {
        LOG_ERROR(kProtoCommonLog, "ReadFile: open: , %s  %s", file_path.c_str(), strerror(errno));
        return fp;
    }
    // The position right after opening for append is not fixed by the C standard, so it is moved
    // to the end before ftello is used as the size.
    if (fseeko(fp.get(), 0, SEEK_END) != 0) {
        LOG_ERROR(kProtoCommonLog, "ReadFile: fseek fail %s , %s", file_path.c_str(), strerror(errno));
        return nullptr;
    }
    const off_t size = ftello(fp.get());
    // New bytes are added straight after the old ones, so the sizes must agree exactly: at offset
    // 400, a target of 399 bytes would end up with a gap and one of 401 with an overlap. The sign
    // is tested first because a failed ftello gives -1.
    if (size < 0 || static_cast<unsigned long long>(size) != offset) {
        LOG_ERROR(kProtoCommonLog, "ReadFile: open: %s offset is %llu but size is %llu", file_path.c_str(),
                  offset, static_cast<unsigned long long>(size));
        return nullptr;
    }
    LOG_DEBUG(kProtoCommonLog, "ReadFile: open: %s offset is %llu size is %llu", file_path.c_str(), offset,
              static_cast<unsigned long long>(size));
    return fp;
}

// Receives the sections into fp; 0 or the first failure.
int ReceiveInto(Channel& ch, unsigned char& is_delta, FILE* fp, unsigned long long offset,
                const TransferForm& form)
{
    uint8_t type = 0;
    int r = ProtoReadSection(ch, SPROTO_ID_DELTATYPE, type);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ReadFile: Failed to get delta type. %s", GetErrorString(r));
        return r;
    }
    // Set as soon as the type arrives, so the caller's value changes even if the transfer fails
    // later.
    is_delta = type;
    uint64_t size = 0;
    r = ProtoReadSection(ch, SPROTO_ID_DELTALEN, size);
    if (r < 0) {
        LOG_ERROR(kProtoCommonLog, "ReadFile: Failed to get file length. %s", GetErrorString(r));
        return r;
    }
    // Its size is the capacity given to each data section read, so the sender should use the
    // matching form.
    const std::unique_ptr<char[]> buf = AllocBlock(form.block);
    if (!buf) {
        return ERR_SYS;
    }

    unsigned long long received = 0;
    unsigned long long blocks = 0;
    unsigned long long progress_at = 0;
    // Counting starts at the offset: with size 1000 and offset 400, two blocks of 300 end the
    // loop. If the offset already equals the size, no block is read and the result is 0.
    while (offset + received < size) {
        // The number is read to stay in step with the sender but is not compared with anything;
        // blocks are written in the order they arrive.
        uint32_t block_id = 0;
        r = ProtoReadSection(ch, SPROTO_ID_DELTAID, block_id);
        if (r < 0) {
            LOG_ERROR(kProtoCommonLog, "ReadFile: Failed to get block id. %s", GetErrorString(r));
            return r;
        }
        unsigned int len = 0;
        r = ProtoReadSection(ch, SPROTO_ID_DELTADATA, buf.get(), form.block, len);
        if (r < 0) {
            LOG_ERROR(kProtoCommonLog, "ReadFile: Failed to get block data. %s", GetErrorString(r));
            return r;
        }
        // The loop condition ensures offset + received is below size, so this subtraction cannot
        // wrap, while adding len to the left side could overflow for a huge size. It comes before
        // the write, so no excess byte reaches the target.
        if (len > size - offset - received) {
            LOG_ERROR(kProtoCommonLog, "ReadFile: block of %u bytes runs past the file length %llu", len,
                      static_cast<unsigned long long>(size));
            return ERR_PROTO;
        }
        if (len > 0 && fwrite(buf.get(), 1, len, fp) != len) {
            LOG_ERROR(kProtoCommonLog, "ReadFile: write: %s", strerror(errno));
            return ERR_SYS;
        }
        received += len;
        // The first block is logged at once, then every 1280th after it.
        if (form.resumable && blocks == progress_at) {
            LOG_INFO(kProtoCommonLog, "FileTransfer: %llu/%llu KB", (offset + received) >> 10,
                     static_cast<unsigned long long>(size) >> 10);
            progress_at = blocks + kProgressBlocks;
        }
        ++blocks;
    }
    return 0;
}

int ReadToPath(Channel& ch, unsigned char& is_delta, const ustring& file_path, unsigned long long offset,
               const TransferForm& form)
{
    FilePtr fp = OpenTarget(file_path, offset);
    if (!fp) {
        return ERR_SYS;
    }
    // A failed transfer does not remove the target. What was written stays, and its size can serve
    // as the offset of a later ProtoReadFile2.
    const int r = ReceiveInto(ch, is_delta, fp.get(), offset, form);
    // The close is where a delayed write error of the file system shows, so
    // it decides the result even after a good transfer.
    if (fclose(fp.release()) != 0) {
        LOG_ERROR(kProtoCommonLog, "ReadFile: close: %s", strerror(errno));
        return ERR_SYS;
    }
    return r;
}

} // namespace

int ProtoWriteFile(Channel& ch, unsigned char is_delta, FILE* fp)
{
    // The stream stays open and remains the caller's; it is rewound, so the whole file is sent.
    return WriteFromStream(ch, is_delta, fp, 0, kPlain);
}

int ProtoWriteFile2(Channel& ch, unsigned char is_delta, FILE* fp, unsigned long long offset)
{
    return WriteFromStream(ch, is_delta, fp, offset, kResumable);
}

int ProtoWriteFile(Channel& ch, unsigned char is_delta, const ustring& file_path)
{
    return WriteFromPath(ch, is_delta, file_path, 0, kPlain);
}

int ProtoWriteFile2(Channel& ch, unsigned char is_delta, const ustring& file_path, unsigned long long offset)
{
    return WriteFromPath(ch, is_delta, file_path, offset, kResumable);
}

int ProtoWriteFile(Channel& ch, unsigned char is_delta, int fd)
{
    // The descriptor is not closed here, and its position moves on as the file is read.
    return WriteFromDescriptor(ch, is_delta, fd, 0, kPlain);
}

int ProtoWriteFile2(Channel& ch, unsigned char is_delta, int fd, unsigned long long offset)
{
    return WriteFromDescriptor(ch, is_delta, fd, offset, kResumable);
}

int ProtoReadFile(Channel& ch, unsigned char& is_delta, const ustring& file_path)
{
    // Offset 0 makes OpenTarget truncate an existing file, before the first section has arrived.
    return ReadToPath(ch, is_delta, file_path, 0, kPlain);
}

int ProtoReadFile2(Channel& ch, unsigned char& is_delta, const ustring& file_path, unsigned long long offset)
{
    LOG_ERROR(kProtoCommonLog, "ReadFile: offset is %llu ", offset);
    // The offset must equal the target's present size; otherwise ERR_SYS is returned with nothing
    // read from the channel.
    return ReadToPath(ch, is_delta, file_path, offset, kResumable);
}

int GetSizeFromFilePointer(FILE* fp, unsigned long long& size)
{
    // Asking the descriptor leaves the stream's position alone, unlike seeking to the end. Bytes
    // still held in a write buffer of the stream are not counted. On failure size keeps its value.
    struct stat st {};
    if (fstat(fileno(fp), &st) != 0) {
        LOG_ERROR(kProtoCommonLog, "fstat: %s (%d)", strerror(errno), errno);
        return -1;
    }
    size = static_cast<unsigned long long>(st.st_size);
    return 0;
}
