// Feeds an arbitrary emblem service description (the system-wide package's
// icon-overlay/INFO) to the reader that start-up uses to decide whether the
// file manager loads the extension.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz-support.h"
#include "ui-client/ui-client2/icon-overlay-service/icon-overlay-service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = dvfuzz::ScratchDir() + "/INFO";
    dvfuzz::WriteBytes(path, data, size);
    const LinuxIconOverlayService service(path);
    IconOverlayService::Version version;
    service.GetVersion(version);
    service.TestFeature("dfvl_update_file_info");
    service.TestFeature("dfvl_private_get_file_item");
    return 0;
}
