// Feeds an arbitrary delta file and basis, as a server hands them over, to
// the patcher, and checks that the reverse delta it writes beside a
// successful patch turns the new file back into the basis.
//
// Input: a 2-byte little-endian basis length (taken modulo what follows),
// the basis, then the delta file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz-support.h"
#include "rsapi/delta-file-reader.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const size_t rest = size - 2;
    const size_t basis_size = rest == 0 ? 0 : (size_t{data[0]} | size_t{data[1]} << 8) % (rest + 1);
    const std::string& dir = dvfuzz::ScratchDir();
    const std::string basis = dir + "/basis";
    const std::string delta = dir + "/delta";
    const std::string target = dir + "/new";
    const std::string reverse = dir + "/reverse";
    const std::string back = dir + "/back";
    dvfuzz::WriteBytes(basis, data + 2, basis_size);
    dvfuzz::WriteBytes(delta, data + 2 + basis_size, rest - basis_size);

    ustring hash;
    int rc;
    {
        DeltaFileReader patcher;
        patcher.setFile(delta.c_str(), basis.c_str());
        patcher.setReverseDeltaFile(reverse.c_str());
        patcher.pushCopyFile(target.c_str());
        patcher.setHashString(hash);
        rc = patcher.readFile();
    }
    if (rc == 0) {
        DeltaFileReader undo;
        undo.setFile(reverse.c_str(), target.c_str());
        undo.pushCopyFile(back.c_str());
        if (undo.readFile() != 0) {
            std::abort(); // the reverse delta of a good patch does not apply
        }
        const std::string original(reinterpret_cast<const char*>(data + 2), basis_size);
        if (ReadAll(back) != original) {
            std::abort(); // the reverse delta does not give the basis back
        }
    }
    dvfuzz::ClearDir(dir);
    return 0;
}
