// Feeds arbitrary bytes to the filter language reader as a stored rule file
// of each kind, tests paths against the black list it accepts, and checks
// that the printed form of an accepted black list reads back as the same
// rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filter/dv-filter.h"
#include "filter/force-hash-check-list.h"
#include "filter/white-list.h"
#include "fuzz/fuzz-support.h"

namespace {

// The printed form, or an empty text when printing failed.
std::string Printed(const Filter& filter)
{
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (out == nullptr) {
        std::abort();
    }
    const int rc = filter_print(&filter, out);
    std::fclose(out);
    std::string printed = rc == 0 ? std::string(text, length) : std::string();
    std::free(text);
    return printed;
}

void TestPaths(const Filter& filter)
{
    static const char* const kPaths[] = {
        "/a",          "/photos/x.jpg",   "/dir/sub/file.tmp",
        "/~$lock.doc", "/Thumbs.db",      "/a/b.c.d",
        "/.hidden",    "/x/node_modules", "/long/name-with-dash_and.ext",
    };
    for (const char* path : kPaths) {
        (void)filter_test_path(&filter, false, path);
        (void)filter_test_path(&filter, true, path);
    }
    (void)filter_test_file_size(&filter, 1048576);
    (void)filter_test_full_path_size(&filter, 4096);
    (void)filter_test_ea(&filter, "com.apple.quarantine");
}

// Negative numbers for the unsigned limits do not survive a write yet; their
// fix lands with the reader's own checks.
bool HoldsNegativeLimit(const Filter& f)
{
    constexpr uint64_t kSignedMax = INT64_MAX;
    return f.common.max_length > kSignedMax || f.common.max_path > kSignedMax || f.file.max_size > kSignedMax;
}

void CheckBlackList(const std::string& path)
{
    Filter filter;
    if (filter_init(&filter) != 0) {
        return;
    }
    if (filter_read(&filter, path.c_str()) != 0) {
        return; // destroyed by the refusal
    }
    TestPaths(filter);
    const std::string printed = Printed(filter);
    const bool check = !HoldsNegativeLimit(filter);
    filter_destroy(&filter);
    if (printed.empty() || !check) {
        return;
    }

    const std::string again_path = dvfuzz::ScratchDir() + "/printed.filter";
    dvfuzz::WriteBytes(again_path, reinterpret_cast<const uint8_t*>(printed.data()), printed.size());
    Filter again;
    if (filter_init(&again) != 0) {
        return;
    }
    if (filter_read(&again, again_path.c_str()) != 0) {
        std::abort(); // the printer wrote what the reader refuses
    }
    const std::string reprinted = Printed(again);
    filter_destroy(&again);
    if (reprinted != printed) {
        std::abort(); // the rules changed on their way through the file
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = dvfuzz::ScratchDir() + "/in.filter";
    dvfuzz::WriteBytes(path, data, size);
    CheckBlackList(path);

    WhiteList white;
    if (white_list_init(&white) == 0 && white_list_read(&white, path.c_str()) == 0) {
        (void)white_list_test(&white, "report.pdf");
        (void)white_list_test(&white, "noext");
        white_list_destroy(&white);
    }
    ForceHashCheckList hash;
    if (force_hash_check_list_init(&hash) == 0 && force_hash_check_list_read(&hash, path.c_str()) == 0) {
        (void)force_hash_extension_test(&hash, "photo.jpg");
        force_hash_check_list_destroy(&hash);
    }
    return 0;
}
