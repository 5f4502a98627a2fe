/*
 * Checks the two extension lists against small filter files written into a temporary folder. The
 * lists answer in different terms: the white list gives 0 for a listed extension and -1 for a
 * refused file, while the force-hash list gives 1 for listed, 0 for not listed and -1 for an empty
 * path. In both, matching ignores case and a failed Load leaves the list empty rather than as it
 * was. The last test loads both lists on one thread while two others call Test.
 */
#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "lib/filterlist/force-hash-check-list-cpp.h"
#include "lib/filterlist/white-list-cpp.h"
#include "tests/support/temp-dir.h"

namespace {

TEST(WhiteListCpp, LoadTestAndRefusedFile)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "whitelist.filter",
                      "[Version]\nmajor = 1\nminor = 0\n[File]\nwhite_ext = \"jpg\", \"png\"\n");
    dvtest::WriteFile(dir / "all.filter", "[File]\nwhite_ext = \"*\"\n");
    WhiteListCpp list;
    EXPECT_EQ(list.Test("a.jpg"), -1); // an empty list refuses every file
    ASSERT_EQ(list.Load(dir / "whitelist.filter"), 0);
    EXPECT_EQ(list.Test("A.JPG"), 0);
    EXPECT_EQ(list.Test("notes.txt"), -1);
    EXPECT_EQ(list.Test("Makefile"), -1);
    EXPECT_EQ(list.Test(""), -1);
    EXPECT_EQ(list.GetWhiteList().file.white_ext.used, 2u);

    // A lone "*" admits names without an extension too: "Makefile" was refused under the list
    // before.
    ASSERT_EQ(list.Load(dir / "all.filter"), 0);
    EXPECT_EQ(list.Test("Makefile"), 0);
    EXPECT_EQ(list.Load(dir / "missing.filter"), -1);
    // The "*" rules would have let a.jpg through, so -1 here shows that the failed Load dropped
    // them.
    EXPECT_EQ(list.Test("a.jpg"), -1);
    list.Clear();
    EXPECT_EQ(list.GetWhiteList().file.white_ext.used, 0u);
    // Clear resets the count of entries but keeps their storage allocated for the next load.
    EXPECT_GT(list.GetWhiteList().file.white_ext.capacity, 0u);
}

TEST(ForceHashCheckListCpp, LoadTestAndRefusedFile)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "force-hash-check-list.filter", "[File]\nforce_hash_ext = \"doc\"\n");
    dvtest::WriteFile(dir / "bad.filter", "[File]\nforce_hash_ext = \"doc\"\nsomething = 1\n");
    ForceHashCheckListCpp list;
    EXPECT_EQ(list.Test("letter.doc"), 0);
    ASSERT_EQ(list.Load(dir / "force-hash-check-list.filter"), 0);
    EXPECT_EQ(list.Test("letter.DOC"), 1);
    EXPECT_EQ(list.Test("letter.txt"), 0);
    EXPECT_EQ(list.Test(""), -1);
    // Unknown keys in a file without version 1.1 or later refuse it.
    EXPECT_EQ(list.Load(dir / "bad.filter"), -1);
    // The good file had listed "doc", so 0 means that neither its rules nor those read before the
    // bad line survive.
    EXPECT_EQ(list.Test("letter.doc"), 0);
}

// A list read on its own replaces a shared one in one step; the shared one's
// old rules go with the other object.
TEST(WhiteListCpp, SwapExchangesTheRules)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "jpg.filter", "[File]\nwhite_ext = \"jpg\"\n");
    dvtest::WriteFile(dir / "png.filter", "[File]\nwhite_ext = \"png\"\n");
    WhiteListCpp shared;
    WhiteListCpp loaded;
    ASSERT_EQ(shared.Load(dir / "jpg.filter"), 0);
    ASSERT_EQ(loaded.Load(dir / "png.filter"), 0);
    shared.Swap(loaded);
    EXPECT_EQ(shared.Test("a.png"), 0);
    EXPECT_EQ(shared.Test("a.jpg"), -1);
    // The swap goes both ways: the old shared rules now live in the other object.
    EXPECT_EQ(loaded.Test("a.jpg"), 0);
}

// Tests running while another thread reloads see one of the two lists, never
// the empty list a reload passes through (which would refuse the file).
TEST(WhiteListCpp, TestsDuringReloadsSeeWholeLists)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "a.filter", "[File]\nwhite_ext = \"jpg\"\n");
    // "jpg" is in both versions and last in the longer one, so photo.jpg has the same answer under
    // either whole list. A half-filled list would give another answer and be counted as wrong.
    dvtest::WriteFile(dir / "b.filter", "[File]\nwhite_ext = \"png\", \"gif\", \"jpg\"\n");
    WhiteListCpp white;
    ForceHashCheckListCpp force;
    ASSERT_EQ(white.Load(dir / "a.filter"), 0);
    dvtest::WriteFile(dir / "fa.filter", "[File]\nforce_hash_ext = \"jpg\"\n");
    dvtest::WriteFile(dir / "fb.filter", "[File]\nforce_hash_ext = \"png\", \"jpg\"\n");
    ASSERT_EQ(force.Load(dir / "fa.filter"), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> testers;
    for (int t = 0; t < 2; ++t) {
        testers.emplace_back([&] {
            while (!stop) {
                if (white.Test("photo.jpg") != 0 || force.Test("photo.jpg") != 1)
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        // The a files are loaded already, so even rounds switch to the b files and odd rounds
        // back, which makes each load a real change.
        ASSERT_EQ(white.Load(dir / (i % 2 ? "a.filter" : "b.filter")), 0);
        ASSERT_EQ(force.Load(dir / (i % 2 ? "fa.filter" : "fb.filter")), 0);
    }
    stop = true;
    for (std::thread& t : testers)
        t.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace
