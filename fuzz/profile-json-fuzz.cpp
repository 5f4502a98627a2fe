// Feeds an arbitrary JSON profile description, as the server sends it, to
// the profile manager, which writes it as a black list, loads that back and
// tests paths against it. Checks that an accepted description blocks the
// extensions it names: a description that turned into an unreadable file
// would block nothing at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "fuzz/fuzz-support.h"
#include "lib/filterlist/profile-manager.h"
#include "lib/filterlist/profile-set.h"

namespace {

// The extensions a path "/x/a.<ext>" can carry whole.
bool IsPlainExtension(const std::string& ext)
{
    return !ext.empty() && ext.find_first_of(std::string("./\0", 3)) == std::string::npos;
}

void CheckExtensionsBlocked(const std::string& text, const ProfileSet& set)
{
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) {
            return;
        }
    } catch (const std::exception&) {
        return;
    }
    if (!value.isObject() || !value["filtered_extensions"].isArray()) {
        return;
    }
    for (const Json::Value& item : value["filtered_extensions"]) {
        const std::string ext = item.asString();
        if (IsPlainExtension(ext) && set.TestFilePath(ustring("/x/a." + ext)) == 0) {
            std::abort(); // the profile lets through what its description blocks
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ProfileManager manager;
    static const bool ready = manager.Initialize(dvfuzz::ScratchDir() + "/profiles", false) == 0;
    if (!ready) {
        std::abort();
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    manager.GetProfileManagerLock();
    // No view: Clear keeps the view sets, so every input filed under one
    // would stay for the life of the process and the run would end out of
    // memory over profiles that nothing here reads.
    const int rc = manager.AddProfileByContext(7, "fuzz", text, {1}, {});
    manager.PutProfileManagerLock();
    ProfileSet set;
    if (rc == 0 && manager.GetUserProfileSet(1, set) == 0) {
        (void)set.TestFilePath("/x/a.mp3");
        (void)set.TestDirectoryPath("/photos/2024");
        (void)set.TestFileSize(1048576);
        (void)set.TestFullPathSize(300);
        CheckExtensionsBlocked(text, set);
    }
    manager.GetProfileManagerLock();
    manager.Clear();
    manager.PutProfileManagerLock();
    dvfuzz::ClearDir(dvfuzz::ScratchDir() + "/profiles");
    return 0;
}
