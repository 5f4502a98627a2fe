/*
 * Rebuilds a new file from a basis and a delta, and on request writes the reverse delta that turns
 * the new file back into the basis. readFile() drives the pass: it opens the inputs, decodes one
 * command at a time and fills chunks with bytes from the delta or the basis. The commands carried
 * out are remembered, and after the last one they become a sorted list of basis ranges that the
 * new file still holds. Those ranges turn into copies in the reverse delta, and the gaps between
 * them into literals read from the basis.
 */
#include "rsapi/delta-file-reader.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "rsapi/big-endian.h"
#include "rsapi/diag.h"
#include "rsapi/output-file.h"
#include "rsapi/rs-constant.h"
#include "rsapi/xio.h"

namespace rsapi {

// One command of a delta: a literal's bytes start at `start` in the delta
// file, a copy's at `start` in the basis.
struct PatchCommand {
    uint64_t start = 0;
    uint64_t length = 0;
    bool is_literal = false;

    void setLiteral(uint64_t s, uint64_t l)
    {
        start = s;
        length = l;
        is_literal = true;
    }
    void setCopy(uint64_t s, uint64_t l)
    {
        start = s;
        length = l;
        is_literal = false;
    }
    bool isLiteral() const { return is_literal; }
    bool isCopy() const { return !is_literal; }
};

// A range of the basis found again in the new file at new_start.
struct Block {
    uint64_t start;
    uint64_t length;
    uint64_t new_start;

    uint64_t end() const { return start + length; }
};

// The two buffered streams work on descriptors held by patch_fd and rpatch, so release() unloads
// them before it closes those.
struct DeltaFileReaderImpl {
    ustring patch_file;
    ustring basis_file;
    ustring rpatch_file;
    ScopedFd patch_fd;
    fd_bio_t patch_bio;
    // Bytes of the delta consumed so far; it gives a literal its start and an error message its
    // position.
    uint64_t patch_offset = 0;
    ScopedFd basis_fd;
    // Set by doReversePatch() and kept until release(), because readFile() still has to prepare
    // and commit it.
    std::unique_ptr<OutputFile> rpatch;
    fd_bio_t rpatch_bio;
};

} // namespace rsapi

using namespace rsapi;

namespace {

// A failed read that hit the end of the file leaves no system error behind.
void reportReadFailure(const char* what)
{
    // Callers set errno to 0 before the read; otherwise a value left by an earlier call would be
    // reported for a plain end of file.
    if (errno != 0)
        RS_DIAG_ERRNO(what);
    else
        RS_DIAG("%s: unexpected end of file (0)", what);
}

} // namespace

DeltaFileReader::DeltaFileReader() : impl(new DeltaFileReaderImpl) {}

DeltaFileReader::~DeltaFileReader() = default;

void DeltaFileReader::setFile(const ustring& patch_file, const ustring& basis_file)
{
    impl->patch_file = patch_file;
    impl->basis_file = basis_file;
}

// With an empty name no reverse delta is made.
void DeltaFileReader::setReverseDeltaFile(const ustring& file)
{
    impl->rpatch_file = file;
}

// Each step runs only while status is 0, but finish() and release() run on every outcome once the
// arguments are accepted.
int DeltaFileReader::readFile()
{
    DeltaFileReaderImpl& d = *impl;
    if (d.basis_file.empty() || d.patch_file.empty()) {
        RS_DIAG("invalid arguments (basis_file = '%s', patch_file = '%s'", d.basis_file.c_str(),
                d.patch_file.c_str());
        return ERROR_ARGUMENT;
    }
    int status = begin() == 0 ? 0 : ERROR_HANDLER_CALL;
    if (status == 0)
        status = validateInput();
    // The delta's header is only a magic number, so the size of the new file is not known before
    // its last command.
    if (status == 0)
        status = allocateChunks(UNKNOWN_SIZE);
    const bool reverse = !d.rpatch_file.empty();
    std::vector<PatchCommand> commands;
    while (status == 0) {
        if (aborted()) {
            status = ERROR_ABORT;
            break;
        }
        PatchCommand cmd;
        const int r = readPatchCommand(d, cmd);
        if (r == 0)
            break;
        if (r < 0) {
            status = r;
            break;
        }
        status = doPatchCommand(d, cmd);
        // The reverse delta needs literals as well as copies here, since their lengths place each
        // later copy in the new file.
        if (status == 0 && reverse)
            commands.push_back(cmd);
    }
    if (status == 0)
        status = flushChunks();
    if (status == 0 && reverse) {
        // The nothrow form turns a failed allocation into a status, so that finish() and release()
        // still run.
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[CHUNK_SIZE]);
        status = buffer ? doReversePatch(commands, buffer.get(), CHUNK_SIZE) : ERROR_SYSTEM_CALL;
    }
    // The reverse delta is on disk before the new file takes its name, so
    // that its failing sync cannot leave a replaced file without it.
    if (status == 0 && reverse && d.rpatch->prepare() != 0)
        status = ERROR_SYSTEM_CALL;
    status = finish(status);
    // Waits for finish() to succeed, so a pass that fails there leaves the reverse delta
    // uncommitted.
    if (status == 0 && reverse && d.rpatch->commit() != 0)
        status = ERROR_SYSTEM_CALL;
    release();
    return status;
}

// Also runs after a pass that failed early, when some of these were never opened or loaded.
void DeltaFileReader::release()
{
    DeltaFileReaderImpl& d = *impl;
    fd_bio_unload(&d.patch_bio);
    fd_bio_unload(&d.rpatch_bio);
    fd_close(d.patch_fd.ptr());
    fd_close(d.basis_fd.ptr());
    d.rpatch.reset();
}

int DeltaFileReader::validateInput()
{
    DeltaFileReaderImpl& d = *impl;
    d.patch_offset = 0;
    if (fd_open_read(d.patch_file, d.patch_fd.ptr()) != 0 ||
        fd_open_read(d.basis_file, d.basis_fd.ptr()) != 0) {
        RS_DIAG_ERRNO("fd_open_read");
        return ERROR_SYSTEM_CALL;
    }
    try {
        fd_bio_load(&d.patch_bio, d.patch_fd.get(), CHUNK_SIZE);
    } catch (const std::bad_alloc&) {
        return ERROR_SYSTEM_CALL;
    }
    uint8_t magic[4];
    errno = 0;
    if (fd_bio_read(&d.patch_bio, magic, sizeof(magic)) != 0) {
        reportReadFailure("fd_bio_read<int>");
        return ERROR_SYSTEM_CALL;
    }
    // Offsets count from the start of the file: with the opcode at 4 and a one-byte length at 5,
    // the literal's data starts at 6.
    d.patch_offset += sizeof(magic);
    const uint32_t value = loadBigEndian32(magic);
    if (value != RSConstant::MAGIC_DELTA) {
        RS_DIAG("invalid patch file (%x)", value);
        return ERROR_FILE_FORMAT;
    }
    return 0;
}

// Returns 1 with cmd filled in, 0 at the end command, or an error, which the caller recognises by
// its being negative. A delta that stops without an end command is therefore an error.
int DeltaFileReader::readPatchCommand(DeltaFileReaderImpl& d, PatchCommand& cmd)
{
    uint8_t opcode;
    if (fd_bio_read(&d.patch_bio, &opcode, 1) != 0) {
        RS_DIAG("expect command byte");
        return ERROR_SYSTEM_CALL;
    }
    d.patch_offset += 1;
    const RSConstant::CmdInfo info = RSConstant::getInfo(opcode);
    uint64_t params[2] = {0, 0};
    const uint8_t widths[2] = {info.len_1, info.len_2};
    for (int i = 0; i < 2; ++i) {
        // A parameter the opcode does not have takes no bytes and stays 0.
        if (widths[i] == 0)
            continue;
        uint8_t bytes[8];
        if (fd_bio_read(&d.patch_bio, bytes, widths[i]) != 0) {
            RS_DIAG("expect parameter %d with %u bytes", i + 1, static_cast<unsigned>(widths[i]));
            return ERROR_SYSTEM_CALL;
        }
        params[i] = loadBigEndian(bytes, widths[i]);
        d.patch_offset += widths[i];
    }
    switch (info.type) {
    case RSConstant::KIND_LITERAL:
        // A short literal has its length in the opcode itself, and a non-zero immediate marks that
        // case. The offset already lies past the parameters, so it is where the data begins.
        cmd.setLiteral(d.patch_offset, info.immediate != 0 ? info.immediate : params[0]);
        return 1;
    case RSConstant::KIND_COPY:
        cmd.setCopy(params[0], params[1]);
        return 1;
    case RSConstant::KIND_END:
        return 0;
    default:
        RS_DIAG("unexpected kind: %u", static_cast<unsigned>(info.type));
        return ERROR_FILE_FORMAT;
    }
}

// Literal bytes come from the delta's stream, which already stands at them, so only a copy has to
// seek. A command larger than the room in the current chunk is carried out in several portions,
// with a check for abort before each.
int DeltaFileReader::doPatchCommand(DeltaFileReaderImpl& d, const PatchCommand& cmd)
{
    if (cmd.isCopy() && fd_seek(d.basis_fd.get(), cmd.start) != 0) {
        RS_DIAG_ERRNO("fd_seek");
        RS_DIAG("fd_seek: offset = %llu", static_cast<unsigned long long>(cmd.start));
        return ERROR_SYSTEM_CALL;
    }
    for (uint64_t left = cmd.length; left > 0;) {
        if (aborted())
            return ERROR_ABORT;
        size_t room = 0;
        uint8_t* portion = chunkRoom(&room);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, room));
        if (cmd.isLiteral()) {
            errno = 0;
            if (fd_bio_read(&d.patch_bio, portion, n) != 0) {
                reportReadFailure("fd_bio_read");
                RS_DIAG("fd_bio_read: offset = %llu, length = %u",
                        static_cast<unsigned long long>(d.patch_offset), static_cast<unsigned>(n));
                return ERROR_SYSTEM_CALL;
            }
            // Keeps the start of the next literal right, as the data itself lies between two
            // commands.
            d.patch_offset += n;
        } else {
            // The basis must hold the whole range: a copy beyond its end is a
            // broken delta, not a shorter file.
            for (size_t got = 0; got < n;) {
                // One read may return less than asked for, so the loop goes on until the portion
                // is full.
                errno = 0;
                const ssize_t r = fd_read(d.basis_fd.get(), portion + got, n - got);
                if (r <= 0) {
                    reportReadFailure("fd_read");
                    RS_DIAG("fd_read: length = %u, return code = %d", static_cast<unsigned>(n),
                            static_cast<int>(r));
                    return ERROR_SYSTEM_CALL;
                }
                got += static_cast<size_t>(r);
            }
        }
        if (chunkFilled(n) != 0)
            return ERROR_HANDLER_CALL;
        left -= n;
    }
    return 0;
}

// Say the basis has 100 bytes and the delta is a literal of 10 followed by a copy of 30 from
// offset 20. The copy gives the block start 20, length 30, new_start 10. The reverse delta is then
// a literal of basis bytes 0 to 19, a copy of 30 from offset 10 of the new file, and a literal of
// bytes 50 to 99.
int DeltaFileReader::doReversePatch(const std::vector<PatchCommand>& patch, uint8_t* buffer, size_t length)
{
    DeltaFileReaderImpl& d = *impl;
    uint64_t basis_size = 0;
    if (fd_stat(d.basis_fd.get(), &basis_size) != 0) {
        RS_DIAG_ERRNO("fd_stat");
        return ERROR_SYSTEM_CALL;
    }
    d.rpatch.reset(new OutputFile(d.rpatch_file));
    if (d.rpatch->open() != 0) {
        RS_DIAG_ERRNO("fd_open_write");
        return ERROR_SYSTEM_CALL;
    }
    try {
        fd_bio_load(&d.rpatch_bio, d.rpatch->fd(), CHUNK_SIZE);
    } catch (const std::bad_alloc&) {
        return ERROR_SYSTEM_CALL;
    }
    BlockList blocks;
    uint64_t current_size = 0;
    for (const PatchCommand& cmd : patch) {
        if (cmd.isCopy() && cmd.length > 0)
            insertSameBlock(blocks, Block{cmd.start, cmd.length, current_size});
        // Literals and copies both advance the position in the new file.
        current_size += cmd.length;
    }
    int status = writeHeader();
    uint64_t position = 0;
    for (auto it = blocks.begin(); status == 0 && it != blocks.end(); ++it) {
        const Block& b = it->second;
        // Blocks are sorted and do not overlap, so this unsigned difference cannot wrap below
        // zero.
        status = writeLiteralCommand(position, b.start - position, buffer, length);
        if (status == 0)
            status = writeCopyCommand(b.new_start, b.length);
        position = b.end();
    }
    // The tail of the basis after the last block, or the whole basis when nothing was copied.
    if (status == 0)
        status = writeLiteralCommand(position, basis_size - position, buffer, length);
    if (status == 0)
        status = writeEndCommand();
    // The buffered bytes must reach the file before readFile() calls prepare() on it.
    if (status == 0 && fd_bio_flush(&d.rpatch_bio) != 0) {
        RS_DIAG_ERRNO("fd_bio_flush");
        status = ERROR_SYSTEM_CALL;
    }
    fd_bio_unload(&d.rpatch_bio);
    return status;
}

// Keeps the blocks sorted by start and free of overlaps, so that each basis byte is written once.
// Where two blocks overlap in part, the shorter one gives up the shared bytes; a block lying
// inside another is dropped.
void DeltaFileReader::insertSameBlock(BlockList& blocks, const Block& b)
{
    // Before any block with the same start, so that of two equal ranges the
    // one inserted last stays.
    const auto inserted = blocks.emplace_hint(blocks.lower_bound(b.start), b.start, b);
    auto cur = inserted;
    if (inserted != blocks.begin()) {
        // The blocks already stored do not overlap, so only the nearest one before b can reach
        // into it.
        const auto before = std::prev(inserted);
        if (before->second.end() > b.start)
            cur = before;
    }
    for (auto next = std::next(cur); next != blocks.end() && next->second.start < cur->second.end();
         next = std::next(cur)) {
        Block& c = cur->second;
        Block& n = next->second;
        if (n.start > c.start && n.end() > c.end()) {
            // With c covering 0 to 99 and n covering 60 to 119, the overlap is 40. The shorter n
            // then becomes start 100, length 20, and its new_start moves on by 40 as well.
            const uint64_t overlap = c.end() - n.start;
            if (n.length <= c.length) {
                // The map's key must follow the new start, and a key can be changed only while its
                // node is out of the map.
                auto node = blocks.extract(next);
                node.mapped().start += overlap;
                node.mapped().new_start += overlap;
                node.mapped().length -= overlap;
                node.key() = node.mapped().start;
                next = blocks.insert(std::next(cur), std::move(node));
            } else {
                // Cutting the tail leaves start, new_start and the key as they are.
                c.length -= overlap;
            }
            cur = next;
        } else {
            // Here n starts together with c or lies inside it. It can be longer only in the first
            // case, and then c takes over its range before n goes.
            if (n.length > c.length) {
                c.length = n.length;
                c.new_start = n.new_start;
            }
            blocks.erase(next);
        }
    }
}

int DeltaFileReader::writeHeader()
{
    uint8_t magic[4];
    storeBigEndian(RSConstant::MAGIC_DELTA, 4, magic);
    if (fd_bio_write(&impl->rpatch_bio, magic, sizeof(magic)) != 0) {
        RS_DIAG_ERRNO("fd_bio_write_int<uint32_t>");
        return ERROR_SYSTEM_CALL;
    }
    return 0;
}

// A length of 0 writes nothing, so the caller need not check for adjoining blocks or an empty
// tail. The header promises exactly length bytes, so a basis that ends early is an error.
int DeltaFileReader::writeLiteralCommand(uint64_t start, uint64_t length, uint8_t* copy_buffer,
                                         size_t copy_buffer_len)
{
    if (length == 0)
        return 0;
    DeltaFileReaderImpl& d = *impl;
    uint8_t header[RSConstant::MAX_LITERAL_HEADER];
    const size_t header_len = RSConstant::writeLiteralHeader(length, header);
    if (fd_bio_write(&d.rpatch_bio, header, header_len) != 0) {
        RS_DIAG_ERRNO("fd_bio_write");
        return ERROR_SYSTEM_CALL;
    }
    // Earlier copies and literals moved the shared basis descriptor, so its position has to be set
    // each time.
    if (fd_seek(d.basis_fd.get(), start) != 0) {
        RS_DIAG_ERRNO("fd_seek");
        return ERROR_SYSTEM_CALL;
    }
    for (uint64_t left = length; left > 0;) {
        if (aborted())
            return ERROR_ABORT;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, copy_buffer_len));
        errno = 0;
        const ssize_t r = fd_read(d.basis_fd.get(), copy_buffer, n);
        if (r <= 0) {
            reportReadFailure("fd_read");
            return ERROR_SYSTEM_CALL;
        }
        if (fd_bio_write(&d.rpatch_bio, copy_buffer, static_cast<size_t>(r)) != 0) {
            RS_DIAG_ERRNO("fd_bio_write");
            return ERROR_SYSTEM_CALL;
        }
        left -= static_cast<uint64_t>(r);
    }
    return 0;
}

// The start is an offset in the new file, which serves as the basis when the reverse delta is
// applied.
int DeltaFileReader::writeCopyCommand(uint64_t start, uint64_t length)
{
    uint8_t command[RSConstant::MAX_COPY_COMMAND];
    const size_t len = RSConstant::writeCopyCommand(start, length, command);
    if (fd_bio_write(&impl->rpatch_bio, command, len) != 0) {
        RS_DIAG_ERRNO("fd_bio_write");
        return ERROR_SYSTEM_CALL;
    }
    return 0;
}

// readPatchCommand() reports the end of a delta only on such a command, so even a reverse delta
// for an empty basis needs it.
int DeltaFileReader::writeEndCommand()
{
    const uint8_t end_command = RSConstant::OP_END;
    if (fd_bio_write(&impl->rpatch_bio, &end_command, 1) != 0) {
        RS_DIAG_ERRNO("fd_bio_write");
        return ERROR_SYSTEM_CALL;
    }
    return 0;
}
