// Unpacks arbitrary bytes as a client package into a fresh folder. Whatever
// the archive holds, nothing may appear beside that folder, and no link
// written inside it may resolve to a place outside it.
#include <dirent.h>
#include <ftw.h>
#include <limits.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz-support.h"
#include "lib/fs/fs.h"
#include "ui-client/launcher/extractor.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

std::string g_target_real;

int CheckEntry(const char* path, const struct stat* st, int, FTW*)
{
    if (S_ISLNK(st->st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) != nullptr) {
            const std::string real = resolved;
            if (real != g_target_real && real.compare(0, g_target_real.size() + 1, g_target_real + "/") != 0)
                std::abort();
        }
    } else if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
        std::abort();
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool texts = (StrTable::InitStrTable(), true);
    (void)texts;
    const std::string box = dvfuzz::ScratchDir() + "/box";
    const std::string target = box + "/target";
    FSRemove(box.c_str());
    FSMKDir(target.c_str(), true);
    const std::string package = dvfuzz::ScratchDir() + "/package";
    dvfuzz::WriteBytes(package, data, size);

    Extractor extractor;
    extractor.SetSource(package.c_str());
    extractor.SetTarget(target.c_str());
    extractor.Extract();

    // The box holds the target alone, and the target only files, folders
    // and links that stay inside.
    if (DIR* dir = opendir(box.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "target")
                std::abort();
        }
        closedir(dir);
    }
    char resolved[PATH_MAX];
    if (realpath(target.c_str(), resolved) == nullptr)
        std::abort();
    g_target_real = resolved;
    nftw(target.c_str(), CheckEntry, 16, FTW_PHYS);
    return 0;
}
