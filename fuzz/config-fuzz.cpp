// Feeds arbitrary bytes to the key=value reader as a stored "client.conf",
// and checks that whatever it accepts is written back in a form it reads
// again as the same pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz-support.h"
#include "lib/config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in = dvfuzz::ScratchDir() + "/in.conf";
    const std::string out = dvfuzz::ScratchDir() + "/out.conf";
    dvfuzz::WriteBytes(in, data, size);
    Config config;
    if (config.read(in.c_str()) != 0 || config.write(out.c_str()) != 0) {
        return 0;
    }
    Config again;
    if (again.read(out.c_str()) != 0) {
        std::abort(); // the writer wrote what the reader refuses
    }
    auto a = config.begin();
    auto b = again.begin();
    for (; a != config.end() && b != again.end(); ++a, ++b) {
        if (!(a->first == b->first) || !(a->second == b->second)) {
            std::abort(); // a pair changed on its way through the file
        }
    }
    if (a != config.end() || b != again.end()) {
        std::abort();
    }
    return 0;
}
