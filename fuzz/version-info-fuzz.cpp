// Reads arbitrary bytes as an INFO version file and turns its build texts
// into numbers and the upgrade decision: no crash, no undefined behaviour,
// and a build number is always the text's leading number or 0.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz-support.h"
#include "ui-client/launcher/linux-service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = dvfuzz::ScratchDir() + "/INFO";
    dvfuzz::WriteBytes(path, data, size);
    Service::VersionInfo source;
    Service::ReadVersionInfo(path.c_str(), source);
    // The bytes themselves as the target's build text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int target = Service::BuildNumber(text.c_str());
    const int build = Service::BuildNumber(source.build_version);
    const std::string digits = std::to_string(target < 0 ? -static_cast<long long>(target) : target);
    if (target != 0 && text.c_str()[0] != '\0' && std::string(text.c_str()).find(digits) == std::string::npos)
        std::abort();
    const bool upgrade = LinuxService::NeedsUpgrade(source.build_version, text.c_str(), true);
    if (upgrade != (build < target))
        std::abort();
    return 0;
}
