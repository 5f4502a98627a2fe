/*
 * Unpacks packages written on the spot and checks the result code, what lands in the target and
 * that nothing beside the target changes. The fixture makes a target folder and a neighbouring
 * folder with one known file; its Extract() writes a package, runs a new Extractor over it and
 * hands back 0 for success or -1 for failure. Progress comes back by another way, through signals
 * of the Notify_Adapter singleton that SetUp() connects to m_progress. Tests that unpack several
 * packages share one target, so they either recreate it between rounds or build on what the last
 * round left.
 */
#include "ui-client/launcher/extractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "tests/support/log-capture.h"
#include "tests/support/package-writer.h"
#include "tests/support/small-file-system.h"
#include "tests/support/temp-dir.h"
#include "ui-client/launcher/notify-adapter.h"
#include "ui-client/ui-client2/texts/str-table.h"

using dvtest::PackageEntry;

namespace {

// Each test gets its own temporary folder, in which "outside", "pkg" and "target" are the only
// names that ExpectOutsideUntouched() accepts. A test that puts another name there cannot call
// that check.
class ExtractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StrTable::InitStrTable();
        // A fatal failure in SetUp() makes gtest skip the test body, so no test runs without its
        // folders.
        ASSERT_EQ(mkdir(m_target.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(m_outside.c_str(), 0755), 0);
        dvtest::WriteFile(m_outside + "/secret", "kept");
        // The adapter outlives each test, so m_receiver is given as the context object: its
        // destruction cuts the connection, and no later signal reaches a lambda that holds a dead
        // fixture.
        QObject::connect(Notify_Adapter::GetInstance(), &Notify_Adapter::sigUpdateProgress, &m_receiver,
                         [this](int total, int current) { m_progress.emplace_back(total, current); });
    }

    // Writes the package anew and uses a new Extractor, so only the target's content carries over
    // from one call to the next. The write is checked with EXPECT_TRUE because gtest's ASSERT
    // macros return void, which does not compile in a function returning int.
    int Extract(const std::string& format, const std::vector<PackageEntry>& entries)
    {
        EXPECT_TRUE(dvtest::WritePackage(m_package, format, entries));
        Extractor extractor;
        extractor.SetSource(m_package);
        extractor.SetTarget(m_target);
        return extractor.Extract();
    }

    // Nothing beside the target changed: the outside folder holds its one
    // file as it was.
    void ExpectOutsideUntouched()
    {
        EXPECT_EQ(dvtest::FolderNames(m_outside), std::vector<std::string>{"secret"});
        EXPECT_EQ(dvtest::ReadFile(m_outside + "/secret"), "kept");
        struct stat st {};
        ASSERT_EQ(lstat((m_outside + "/secret").c_str(), &st), 0);
        // A hard link made to the file would leave its name and bytes as they were but raise its
        // link count to 2.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(dvtest::FolderNames(m_dir.path()), (std::vector<std::string>{"outside", "pkg", "target"}));
    }

    // Stays the first member: the three paths below are initialised from it, and it is destroyed
    // after them.
    dvtest::TempDir m_dir;
    const std::string m_package = m_dir / "pkg";
    const std::string m_target = m_dir / "target";
    const std::string m_outside = m_dir / "outside";
    QObject m_receiver;
    std::vector<std::pair<int, int>> m_progress;
};

TEST_F(ExtractorTest, EachFormatUnpacksFilesFoldersAndLinksInsideTheTarget)
{
    for (const std::string format : {"tar.gz", "zip", "tar", "cpio.xz"}) {
        SCOPED_TRACE(format);
        dvtest::TempDir scratch;
        const std::vector<PackageEntry> entries = {
            {"INFO", PackageEntry::File, "[Version]\nbuild_version=3001\n"},
            {"bin", PackageEntry::Folder, "", 0755},
            {"bin/driftvale-ui", PackageEntry::File, "#!/bin/sh\n", 0755},
            {"lib", PackageEntry::Folder, "", 0755},
            {"lib/libx.so.1", PackageEntry::File, "x"},
            {"lib/libx.so", PackageEntry::Symlink, "libx.so.1"},
            {"bin/up", PackageEntry::Symlink, "../lib/libx.so.1"},
            {"bin/same", PackageEntry::Hardlink, "bin/driftvale-ui"},
        };
        // True for "tar.gz" and "tar", which start with "tar", and false for "zip" and "cpio.xz".
        // The hard link has to stay the last entry, since the other formats drop it by leaving off
        // the end of the list.
        const bool hard_links = format.rfind("tar", 0) == 0;
        if (!hard_links)
            ASSERT_EQ(Extract(format, {entries.begin(), entries.end() - 1}), 0);
        else
            ASSERT_EQ(Extract(format, entries), 0);
        EXPECT_EQ(dvtest::ReadFile(m_target + "/INFO"), "[Version]\nbuild_version=3001\n");
        EXPECT_EQ(access((m_target + "/bin/driftvale-ui").c_str(), X_OK), 0);
        // Reading follows the links, so "x" proves where they lead: "bin/up" goes from the bin
        // folder through ".." to lib/libx.so.1.
        EXPECT_EQ(dvtest::ReadFile(m_target + "/lib/libx.so"), "x");
        EXPECT_EQ(dvtest::ReadFile(m_target + "/bin/up"), "x");
        if (hard_links) {
            EXPECT_EQ(dvtest::ReadFile(m_target + "/bin/same"), "#!/bin/sh\n");
        }
        ExpectOutsideUntouched();
        // Starts the next format with an empty target, or files left by this one could pass for
        // its output.
        ASSERT_EQ(system(("rm -rf '" + m_target + "' && mkdir '" + m_target + "'").c_str()), 0);
    }
}

TEST_F(ExtractorTest, ProgressCountsEntriesAgainstTheTotal)
{
    std::vector<PackageEntry> entries;
    for (int i = 0; i < 200; ++i)
        entries.push_back({"f" + std::to_string(i), PackageEntry::File, "x"});
    // The lambda below keeps a reference to this local, so the signal must not be sent between the
    // end of the test body and the destruction of m_receiver.
    QString label;
    QObject::connect(Notify_Adapter::GetInstance(), &Notify_Adapter::sigUpdateDialogText, &m_receiver,
                     [&label](const QString& text) { label = text; });
    ASSERT_EQ(Extract("tar.gz", entries), 0);
    // One signal for each entry, with the total first: index 49 holds the 50th signal, (200, 50).
    ASSERT_EQ(m_progress.size(), 200u);
    EXPECT_EQ(m_progress[49], std::make_pair(200, 50));
    EXPECT_EQ(m_progress.back(), std::make_pair(200, 200));
    EXPECT_EQ(label, "Driftvale is initializing...");
}

TEST_F(ExtractorTest, AnExistingFileIsReplacedNotWrittenInPlace)
{
    // A second name of the old file sees whether it was written in place.
    dvtest::WriteFile(m_target + "/f", "old");
    ASSERT_EQ(link((m_target + "/f").c_str(), (m_dir / "old-f").c_str()), 0);
    ASSERT_EQ(Extract("tar.gz", {{"f", PackageEntry::File, "new"}}), 0);
    EXPECT_EQ(dvtest::ReadFile(m_target + "/f"), "new");
    EXPECT_EQ(dvtest::ReadFile(m_dir / "old-f"), "old");
}

TEST_F(ExtractorTest, AnEmptyPackageFailsAndWritesNothing)
{
    dvtest::LogCapture log("extractor_debug=7\n");
    // No entries is a failure and not an empty success; the 0 in the log line is the count that
    // was found.
    EXPECT_EQ(Extract("tar.gz", {}), -1);
    EXPECT_TRUE(log.Has("Failed to calculate total file numbers, ret: 0")) << log.Text();
    EXPECT_TRUE(dvtest::FolderNames(m_target).empty());
}

TEST_F(ExtractorTest, HostileEntriesFailTheWholeUnpackingAndWriteNothingOutside)
{
    const std::string outside_file = m_outside + "/secret";
    // A hard link to a plain name must bind inside the target, never to a
    // file of the working folder.
    ASSERT_EQ(chdir(m_outside.c_str()), 0);
    // The climbing paths are built to hit the neighbour exactly. "a/../../outside/x" goes from the
    // target into a, back, then up once more to the temporary folder and into outside. The link
    // "a/b" starts one folder deeper, so its two ".." steps reach the same place.
    const struct {
        const char* name;
        std::vector<PackageEntry> entries;
    } cases[] = {
        {"dot-dot", {{"../outside/x", PackageEntry::File, "x"}}},
        {"inner dot-dot", {{"a/../../outside/x", PackageEntry::File, "x"}}},
        {"absolute", {{m_outside + "/x", PackageEntry::File, "x"}}},
        {"absolute link, then through it",
         {{"lib", PackageEntry::Symlink, m_outside}, {"lib/f", PackageEntry::File, "x"}}},
        {"climbing link, then through it",
         {{"lib", PackageEntry::Symlink, "../outside"}, {"lib/f", PackageEntry::File, "x"}}},
        {"deeper climbing link", {{"a/b", PackageEntry::Symlink, "../../outside/secret"}}},
        {"hard link to /etc/passwd", {{"pw", PackageEntry::Hardlink, "/etc/passwd"}}},
        {"hard link to an outside file", {{"s", PackageEntry::Hardlink, outside_file}}},
        {"hard link climbing out", {{"s", PackageEntry::Hardlink, "../outside/secret"}}},
        {"hard link to the working folder", {{"s", PackageEntry::Hardlink, "secret"}}},
        {"character device", {{"null", PackageEntry::CharDevice, ""}}},
        {"FIFO", {{"pipe", PackageEntry::Fifo, ""}}},
        {"10,000-byte name", {{std::string(10000, 'n'), PackageEntry::File, "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string format : {"tar.gz", "tar"}) {
            SCOPED_TRACE(format);
            // A harmless entry comes first, so the result must be -1 even though part of the
            // package could be unpacked. The target is not emptied between rounds.
            std::vector<PackageEntry> entries = {{"INFO", PackageEntry::File, "i"}};
            entries.insert(entries.end(), c.entries.begin(), c.entries.end());
            EXPECT_EQ(Extract(format, entries), -1);
            ExpectOutsideUntouched();
            EXPECT_EQ(dvtest::ReadFile("/etc/passwd").empty(), false);
        }
    }
    // The working folder belongs to the whole process; it must leave the temporary folder before
    // that is removed, and later tests would inherit it.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(ExtractorTest, AnEntryNamingTheTargetIsOnlyEverTheFolderThere)
{
    // 0700 differs both from the 0755 of SetUp() and from the 0777 that the folder entries ask
    // for, so a changed mode shows.
    ASSERT_EQ(chmod(m_target.c_str(), 0700), 0);
    const struct {
        const char* name;
        PackageEntry first;
        int result;
    } cases[] = {
        {"folder '.'", {".", PackageEntry::Folder, "", 0777}, 0},
        {"folder './'", {"./", PackageEntry::Folder, "", 0777}, 0},
        {"link '.' to a relative name", {".", PackageEntry::Symlink, "elsewhere"}, -1},
        {"link './' beside the target", {"./", PackageEntry::Symlink, "../outside"}, -1},
        {"link 'a/.' judged from the target", {"a/.", PackageEntry::Symlink, "../outside"}, -1},
        {"file '.'", {".", PackageEntry::File, "x"}, -1},
        {"hard link '.'", {".", PackageEntry::Hardlink, "INFO"}, -1},
        {"hard link to '.'", {"h", PackageEntry::Hardlink, "."}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string format : {"cpio", "tar"}) {
            SCOPED_TRACE(format);
            // The old cpio format keeps no hard link's name.
            if (c.first.kind == PackageEntry::Hardlink && format == "cpio")
                continue;
            // The entry naming the target goes first, so the two files after it would go through
            // whatever it had made of the target.
            EXPECT_EQ(
                Extract(format, {c.first, {"INFO", PackageEntry::File, "i"}, {"f", PackageEntry::File, "x"}}),
                c.result);
            struct stat st {};
            // lstat and not stat: a target replaced by a link to a folder would still look like a
            // folder to stat.
            ASSERT_EQ(lstat(m_target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0700u);
            if (c.result == 0) {
                EXPECT_EQ(dvtest::ReadFile(m_target + "/f"), "x");
            }
            ExpectOutsideUntouched();
            // The -m option sets the mode whatever the umask is, so every round starts again from
            // 0700.
            ASSERT_EQ(system(("rm -rf '" + m_target + "' && mkdir -m 700 '" + m_target + "'").c_str()), 0);
        }
    }
}

TEST_F(ExtractorTest, ADamagedPackageFails)
{
    std::vector<PackageEntry> entries;
    for (int i = 0; i < 20; ++i)
        entries.push_back({"f" + std::to_string(i), PackageEntry::File, std::string(50000, char('a' + i))});
    ASSERT_TRUE(dvtest::WritePackage(m_package, "tar.gz", entries));
    std::string bytes = dvtest::ReadFile(m_package);
    // Used directly, because the fixture's Extract() would write a whole package over the damaged
    // one.
    Extractor extractor;
    extractor.SetSource(m_package);
    extractor.SetTarget(m_target);

    dvtest::WriteFile(m_package, bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(extractor.Extract(), -1) << "truncated";
    // Flips bits in 64 bytes from a third of the way in. XOR with a value other than zero changes
    // every byte it touches, and the length stays as it was.
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i)
        bytes[i] = char(bytes[i] ^ 0x5a);
    dvtest::WriteFile(m_package, bytes);
    EXPECT_EQ(extractor.Extract(), -1) << "corrupted";
    ExpectOutsideUntouched();
}

TEST_F(ExtractorTest, AFullDiskFailsTheUnpacking)
{
    const std::string small = m_dir / "target/small";
    // 256k is 262,144 bytes: "a" with its 200,000 bytes is below that, but both files need
    // 400,000. The package itself lies outside the small file system.
    dvtest::SmallFileSystem fs(small, "256k");
    if (!fs.mounted())
        GTEST_SKIP() << "no tmpfs here";
    ASSERT_TRUE(dvtest::WritePackage(m_package, "tar.gz",
                                     {{"a", PackageEntry::File, std::string(200000, 'a')},
                                      {"b", PackageEntry::File, std::string(200000, 'b')}}));
    Extractor extractor;
    extractor.SetSource(m_package);
    extractor.SetTarget(small);
    EXPECT_EQ(extractor.Extract(), -1);
}

TEST_F(ExtractorTest, CountAndListReadEveryEntry)
{
    ASSERT_TRUE(dvtest::WritePackage(m_package, "zip",
                                     {{"a", PackageEntry::File, "1"}, {"b/", PackageEntry::Folder, ""}}));
    Extractor extractor;
    extractor.SetSource(m_package);
    EXPECT_EQ(extractor.Count(), -1) << "no target";
    extractor.SetTarget(m_target);
    EXPECT_EQ(extractor.Count(), 2);
    // Captures the process's standard output until GetCapturedStdout() ends it; List() is expected
    // to print one name to a line, the folder with its slash.
    testing::internal::CaptureStdout();
    EXPECT_EQ(extractor.List(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\nb/\n");
    extractor.SetSource(m_dir / "missing");
    EXPECT_EQ(extractor.Count(), -1);
    EXPECT_EQ(extractor.Extract(), -1);
}

} // namespace
