// The daemon killed (SIGKILL) at random moments of a two-way sync, then
// restarted until the folder settles: every file on either side holds one
// of the versions written to it (a conflict copy one of its original's), no
// file is lost, no temporary file is left in the sync folder, every
// database passes its integrity check and the trees end equal.
//
// CI runs a bounded form; scripts/crash-suite runs the full one through
// DV_CRASH_KILL_POINTS, DV_CRASH_FILES and DV_CRASH_SEED.

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/crypto/digest.h"
#include "tests/support/random-content.h"
#include "tests/support/sync-scenario.h"

namespace {

using dvtest::RandomContent;
using dvtest::Side;
using dvtest::SyncScenario;
using dvtest::Tree;

unsigned long EnvNumber(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

// Mostly small files, some of a megabyte, a few up to 8 MiB.
size_t PickSize(std::mt19937_64& random)
{
    const unsigned kind = random() % 100;
    if (kind < 90)
        return random() % (64 << 10);
    if (kind < 99)
        return random() % (1 << 20);
    return random() % (8 << 20);
}

std::string FileName(size_t n)
{
    char name[64];
    std::snprintf(name, sizeof name, "/set%02zu/f%05zu.dat", n % 20, n);
    return name;
}

// The original of a conflict copy "<stem>_<client>_<time>_<reason>[_n]<ext>"
// among the known paths, or empty.
std::string OriginalOf(const std::string& path, const std::map<std::string, std::set<std::string>>& versions)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < slash)
        return "";
    const size_t underscore = path.find('_', slash);
    if (underscore == std::string::npos || underscore > dot)
        return "";
    const std::string original = path.substr(0, underscore) + path.substr(dot);
    return versions.count(original) ? original : "";
}

// "ok", or what PRAGMA integrity_check reported.
std::string IntegrityOf(const std::string& path)
{
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return "cannot open";
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    std::string result;
    sqlite3_exec(
        db.get(), "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
        },
        &result, nullptr);
    return result;
}

std::vector<std::string> Databases(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".sqlite")
            out.push_back(entry.path().string());
    return out;
}

TEST(CrashScenario, KilledAtRandomMomentsTheFolderEndsWhole)
{
    const unsigned long kill_points = EnvNumber("DV_CRASH_KILL_POINTS", 10);
    const unsigned long files = EnvNumber("DV_CRASH_FILES", 150);
    const unsigned long seed = EnvNumber("DV_CRASH_SEED", static_cast<unsigned long>(time(nullptr)));
    std::printf("crash suite: %lu kill points over %lu files, seed %lu\n", kill_points, files, seed);
    std::mt19937_64 random(seed);

    dvtest::ScenarioOptions options;
    options.settle_limit_ms = 600000;
    SyncScenario s(options);
    std::map<std::string, std::set<std::string>> versions;
    const auto write = [&](Side side, const std::string& path, const std::string& bytes) {
        s.Write(side, path, bytes);
        versions[path].insert(Digest::HexOf(Digest::MD4, bytes.data(), bytes.size()));
    };

    // Both sides start with the same files.
    for (size_t n = 0; n < files; ++n)
        write(Side::Server, FileName(n), RandomContent(random, PickSize(random)));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.ExpectEqual());

    // A third is edited on both sides, more on one side at each kill point,
    // so that there is work to interrupt every time.
    for (size_t n = 0; n < files; n += 3) {
        write(Side::Local, FileName(n), RandomContent(random, PickSize(random)));
        write(Side::Server, FileName(n), RandomContent(random, PickSize(random)));
    }
    for (unsigned long k = 0; k < kill_points; ++k) {
        ASSERT_TRUE(s.StartDaemon()) << "kill point " << k;
        for (int i = 0; i < 5; ++i) {
            const size_t n = random() % files;
            write(random() % 2 ? Side::Local : Side::Server, FileName(n),
                  RandomContent(random, PickSize(random)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 2500));
        s.KillDaemon();
    }
    ASSERT_TRUE(s.StartDaemon());
    ASSERT_TRUE(s.Settle());

    size_t lost = 0;
    size_t corrupted = 0;
    size_t checked = 0;
    const Tree local = s.LocalTree();
    for (const auto& item : versions) {
        if (!local.count(item.first)) {
            ++lost;
            ADD_FAILURE() << "lost: " << item.first;
        }
    }
    for (const auto& [path, entry] : local) {
        if (entry.is_dir)
            continue;
        ++checked;
        const std::string original = versions.count(path) ? path : OriginalOf(path, versions);
        if (original.empty()) {
            ADD_FAILURE() << "a file nobody wrote: " << path;
            ++corrupted;
        } else if (!versions[original].count(entry.hash)) {
            ADD_FAILURE() << "corrupted: " << path << " holds " << entry.size << " bytes " << entry.hash
                          << ", none of the versions written to " << original;
            ++corrupted;
        }
    }
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.StopDaemon(), 0);
    for (const std::string& db : Databases(s.home()))
        EXPECT_EQ(IntegrityOf(db), "ok") << db;
    std::printf("kill points: %lu, files checked: %zu, lost: %zu, corrupted: %zu\n", kill_points, checked,
                lost, corrupted);
}

} // namespace
