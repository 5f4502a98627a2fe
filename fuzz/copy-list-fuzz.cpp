// Feeds arbitrary bytes as a context-menu copy list. Whatever is accepted
// is absolute text without control bytes, line by line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui-client/ui-client2/daemon/copy-list.h"

namespace {

void CheckPath(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        std::abort();
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string destination;
    std::vector<std::string> sources;
    if (ParseCopyList(bytes, destination, sources) != CopyListResult::Ok) {
        if (!destination.empty() || !sources.empty())
            std::abort();
        return 0;
    }
    CheckPath(destination);
    if (sources.empty())
        std::abort();
    for (const std::string& source : sources)
        CheckPath(source);
    return 0;
}
