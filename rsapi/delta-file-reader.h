#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "rsapi/file-reader.h"
#include "ustring/ustring.h"

namespace rsapi {
struct Block;
struct DeltaFileReaderImpl;
struct PatchCommand;
} // namespace rsapi

// Produces a new file by applying a delta file to a basis file and streams
// the produced bytes to the handlers (a copy into the target, its MD4 digest
// and its signature, all in the same pass). Optionally also writes a reverse
// delta that turns the new file back into the basis.
//
// The target may be the basis itself: the basis is read to the end before
// the finished copy takes its name.
class DeltaFileReader : public FileReader {
public:
    DeltaFileReader();
    ~DeltaFileReader() override;

    void setFile(const ustring& patch_file, const ustring& basis_file);
    void setReverseDeltaFile(const ustring& file);

    // ERROR_FILE_FORMAT for a bad magic or a reserved command; ERROR_SYSTEM_CALL
    // for a delta that ends early or a copy beyond the end of the basis.
    int readFile() override;

private:
    using BlockList = std::multimap<uint64_t, rsapi::Block>;

    int validateInput();
    int readPatchCommand(rsapi::DeltaFileReaderImpl& impl, rsapi::PatchCommand& cmd);
    int doPatchCommand(rsapi::DeltaFileReaderImpl& impl, const rsapi::PatchCommand& cmd);
    int doReversePatch(const std::vector<rsapi::PatchCommand>& patch, uint8_t* buffer, size_t length);
    static void insertSameBlock(BlockList& blocks, const rsapi::Block& b);
    int writeHeader();
    int writeLiteralCommand(uint64_t start, uint64_t length, uint8_t* copy_buffer, size_t copy_buffer_len);
    int writeCopyCommand(uint64_t start, uint64_t length);
    int writeEndCommand();
    void release();

    std::unique_ptr<rsapi::DeltaFileReaderImpl> impl;
};
