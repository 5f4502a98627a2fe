#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

// The emblem extension service as the system-wide package describes it in
// its INFO file: a JSON object with "major_version", "minor_version" and
// "features", objects naming each exported entry point in "symbol".
namespace IconOverlayService {

struct Version {
    uint32_t major_version = 0;
    uint32_t minor_version = 0;
};

} // namespace IconOverlayService

class LinuxIconOverlayService {
public:
    explicit LinuxIconOverlayService(std::string info_path);

    // 0, or -1 when INFO is missing or unreadable; a member that is missing
    // or no unsigned 32-bit number leaves its field as it was.
    int GetVersion(IconOverlayService::Version& version) const;
    // 0 when INFO lists symbol, else -1.
    int TestFeature(const std::string& symbol) const;

private:
    std::string m_info_path;
};

// -1 when path does not exist or reading it fails (nesting too deep
// included); 0 otherwise, with value holding no members when the text is
// not JSON.
int LoadJsonFromFile(const std::string& path, Json::Value& value);
