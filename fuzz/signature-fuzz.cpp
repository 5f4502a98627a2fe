// Feeds an arbitrary signature file, as a server hands it over, to the delta
// writer, which loads it and matches a fixed file against it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz-support.h"
#include "rsapi/simple-file-reader.h"

namespace {

// The file the delta is written for: repeating and unique runs, so that a
// signature of it (the seeds are) matches some blocks and misses others.
const std::string& DataFile()
{
    static const std::string path = [] {
        std::string bytes;
        for (int i = 0; i < 3000; ++i) {
            bytes += static_cast<char>((i * 7) & 0xff);
        }
        bytes += std::string(4096, 'a');
        for (int i = 0; i < 1500; ++i) {
            bytes += static_cast<char>((i * i) >> 3);
        }
        const std::string file = dvfuzz::ScratchDir() + "/data";
        dvfuzz::WriteBytes(file, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return file;
    }();
    return path;
}

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Block sizes past 1 MiB and strong sums outside 1 to 16 bytes are being
// refused by the loader on their own; until then they would only measure
// memory.
bool OutOfFormatBounds(const uint8_t* data, size_t size)
{
    if (size < 12) {
        return false;
    }
    const uint32_t block_size = BigEndian32(data + 4);
    const uint32_t strong = BigEndian32(data + 8);
    return block_size > (1u << 20) || strong < 1 || strong > 16;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (OutOfFormatBounds(data, size)) {
        return 0;
    }
    const std::string& data_file = DataFile();
    const std::string signature = dvfuzz::ScratchDir() + "/signature";
    const std::string delta = dvfuzz::ScratchDir() + "/delta";
    dvfuzz::WriteBytes(signature, data, size);
    SimpleFileReader reader;
    reader.setFile(data_file.c_str());
    reader.setDelta(delta.c_str(), signature.c_str());
    (void)reader.readFile();
    return 0;
}
