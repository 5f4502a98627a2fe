/*
 * Checks how one session's filter file is read, changed and written back, and how the dialog's
 * patterns map to filter rules. A test calls Load, takes the choices out of loaded(), edits them
 * and calls Save, which applies only the difference between the loaded and the edited choices to
 * the file as it is on disk by then. So Load must come before Save, and rules the choices do not
 * show or did not change stay in place.
 */
#include "ui-client/ui-client2/selective_sync/session-filter-file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fsync-probe.h"
#include "tests/support/temp-dir.h"

namespace {

const char kDefault[] = "[Version]\nmajor = 1\nminor = 1\n";

// A filter with a rule in every key the dialog leaves alone.
const char kUserRules[] = "[Version]\nmajor = 1\nminor = 1\n\n"
                          "[Common]\nblack_char = \":\"\nblack_name = \"Thumbs.db\"\n"
                          "black_dir_prefix = \"/music\"\nmax_length = 200\nmax_path = 4000\n\n"
                          "[File]\nblack_ext = \"iso\"\nblack_suffix = \".bak\"\nmax_size = 1572864\n\n"
                          "[Directory]\nblack_name = \"build\"\n\n"
                          "[EA]\nblack_ea_name = \"user.secret\"\n";

class SessionFilterFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir((m_root / "Driftvale.app").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir((m_root / "Driftvale.app/conf").c_str(), 0700));
        // With no session file present Load falls back to this one, which is how the first test
        // can load before anything was saved.
        dvtest::WriteFile(m_root / "Driftvale.app/conf/blacklist.filter", kDefault);
    }
    // The session's own file, with its folders.
    void WriteSessionFile(const std::string& text)
    {
        ::mkdir((m_root / "data").c_str(), 0700);
        ::mkdir((m_root / "data/session").c_str(), 0700);
        ::mkdir((m_root / "data/session/7").c_str(), 0700);
        ::mkdir((m_root / "data/session/7/conf").c_str(), 0700);
        // The mkdir results are ignored because a second call in the same test finds the folders
        // already there.
        dvtest::WriteFile(Path(), text);
    }
    std::string Path() const { return m_root / "data/session/7/conf/blacklist.filter"; }
    // The choices of the file as the filter library reads it back.
    FilterChoices Written()
    {
        BlackList2 list;
        EXPECT_EQ(0, SessionFilterFile::Read(QString::fromStdString(Path()), list));
        const BlackList2::Hold filter(list);
        return ReadChoices(*filter);
    }

    dvtest::TempDir m_root;
    SessionFilterFile m_file{QString::fromStdString(m_root.path()), 7};
};

TEST_F(SessionFilterFileTest, FirstApplyWritesThePrivateFileTheDaemonReads)
{
    ASSERT_EQ(0, m_file.Load());
    FilterChoices edited;
    edited.excluded_folders = {ustring("/photos")};
    // The place of the star picks the key: at the end a prefix, at the front a suffix, elsewhere
    // or twice a glob, and without one a plain name. The globs are written sorted, and '*' sorts
    // before 'a'.
    edited.patterns = {"*.iso", "temp*", "a*b", "*x*", "Driftvale.exe"};
    edited.max_file_size_mb = 100;
    ASSERT_EQ(0, m_file.Save(edited));

    const std::string text = dvtest::ReadFile(Path());
    for (const char* line :
         {"black_dir_prefix = \"/photos\"", "max_size = 104857600", "black_suffix = \".iso\"",
          "black_prefix = \"temp\"", "black_glob = \"*x*\", \"a*b\"", "black_name = \"Driftvale.exe\""})
        EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
    // Save itself creates data and the folders below it here, so the modes are its own: nobody but
    // the owner may enter or read.
    EXPECT_EQ("0600", dvtest::ModeOf(Path()));
    EXPECT_EQ("0700", dvtest::ModeOf(m_root / "data/session/7/conf"));
    EXPECT_EQ("0700", dvtest::ModeOf(m_root / "data"));
    EXPECT_EQ(edited.patterns, Written().patterns);
}

TEST_F(SessionFilterFileTest, ApplyKeepsEveryRuleTheDialogDoesNotShow)
{
    WriteSessionFile(kUserRules);
    ASSERT_EQ(0, m_file.Load());
    FilterChoices edited;
    {
        const BlackList2::Hold filter(m_file.loaded());
        edited = ReadChoices(*filter);
    }
    // The extension "iso" and the suffix ".bak" both show as star patterns; "Thumbs.db" and
    // "build" do not show, as they sit outside [File].
    EXPECT_EQ((std::set<QString>{"*.bak", "*.iso"}), edited.patterns);
    EXPECT_EQ(1u, edited.max_file_size_mb); // 1.5 MB shows as 1
    edited.excluded_folders.insert(ustring("/photos"));
    // The size was read as 1 and left at 1, so the stored 1572864 must stay and not be rounded
    // down to 1048576; in the same way "iso" stays an extension.
    ASSERT_EQ(0, m_file.Save(edited));

    const std::string text = dvtest::ReadFile(Path());
    for (const char* line :
         {"black_char = \":\"", "black_name = \"Thumbs.db\"", "black_dir_prefix = \"/music\", \"/photos\"",
          "max_length = 200", "max_path = 4000", "black_ext = \"iso\"", "black_suffix = \".bak\"",
          "max_size = 1572864", "black_name = \"build\"", "black_ea_name = \"user.secret\""})
        EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
}

TEST_F(SessionFilterFileTest, ApplyLandsOnTheFileAsAnotherWriterLeftIt)
{
    WriteSessionFile("[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_dir_prefix = \"/music\"\n"
                     "black_dir_prefix = \"/old\"\n\n[File]\nblack_name = \"a.tmp\"\n");
    ASSERT_EQ(0, m_file.Load());
    FilterChoices edited;
    {
        const BlackList2::Hold filter(m_file.loaded());
        edited = ReadChoices(*filter);
    }
    // The file manager stops /video and resumes /music meanwhile.
    WriteSessionFile("[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_dir_prefix = \"/old\"\n"
                     "black_dir_prefix = \"/video\"\n\n[File]\nblack_name = \"a.tmp\"\n");
    // Save replays the edits, not the whole set. Loaded were /music and /old, the disk now has
    // /old and /video; taking out /old and adding /photos gives /photos and /video. /music is
    // still in edited but was not touched, so it does not come back.
    edited.excluded_folders.erase(ustring("/old"));
    edited.excluded_folders.insert(ustring("/photos"));
    edited.patterns.erase("a.tmp");
    edited.patterns.insert("*.iso");
    edited.sync_dot_names = false;
    ASSERT_EQ(0, m_file.Save(edited));

    const FilterChoices written = Written();
    EXPECT_EQ((std::set<ustring>{ustring("/photos"), ustring("/video")}), written.excluded_folders);
    EXPECT_EQ((std::set<QString>{"*.iso"}), written.patterns);
    EXPECT_FALSE(written.sync_dot_names);
}

TEST_F(SessionFilterFileTest, ApplySyncsTheFileAndItsFolderAndAFailedSyncKeepsTheOldFile)
{
    WriteSessionFile(kUserRules);
    ASSERT_EQ(0, m_file.Load());
    const std::string conf = m_root / "data/session/7/conf";
    FilterChoices edited;
    edited.excluded_folders = {ustring("/photos")};
    {
        dvtest::FsyncProbe probe;
        ASSERT_EQ(0, m_file.Save(edited));
        const std::vector<std::string> synced = probe.Synced();
        ASSERT_EQ(2u, synced.size());
        // The file is synced before the folder that names it. Its path is compared only up to the
        // slash, so the check does not depend on the name used while writing.
        EXPECT_EQ(conf + "/", synced[0].substr(0, conf.size() + 1));
        EXPECT_EQ(conf, synced[1]);
    }
    const std::string saved = dvtest::ReadFile(Path());
    EXPECT_NE(std::string::npos, saved.find("black_dir_prefix = \"/photos\"")) << saved;

    dvtest::FsyncProbe failing;
    failing.FailIn(conf, EIO);
    edited.excluded_folders.insert(ustring("/video"));
    EXPECT_EQ(SessionFilterFile::kWriteFailed, m_file.Save(edited));
    EXPECT_EQ(saved, dvtest::ReadFile(Path()));
    // A failed save must also leave no partly written file beside the old one.
    EXPECT_EQ(std::vector<std::string>{"blacklist.filter"}, dvtest::FolderNames(conf));
}

TEST_F(SessionFilterFileTest, RefusesWhatIsNoFilterFileAndWritesNothing)
{
    const std::string elsewhere = m_root / "elsewhere.filter";
    struct Case {
        const char* name;
        std::function<void()> make;
        int error;
    };
    // Each entry puts something else at the filter's path. The link leads to a valid filter, so it
    // is refused for being a link; a fifo without a writer would block a plain open for reading,
    // so the type has to be found out without waiting.
    const std::vector<Case> cases = {
        {"link", [&] { ASSERT_EQ(0, ::symlink(elsewhere.c_str(), Path().c_str())); },
         SessionFilterFile::kNotAFile},
        {"folder", [&] { ASSERT_EQ(0, ::mkdir(Path().c_str(), 0700)); }, SessionFilterFile::kNotAFile},
        {"fifo", [&] { ASSERT_EQ(0, ::mkfifo(Path().c_str(), 0600)); }, SessionFilterFile::kNotAFile},
        {"10 MB", [&] { dvtest::WriteFile(Path(), kDefault + std::string(10 << 20, '#')); },
         SessionFilterFile::kTooLarge},
        {"garbage",
         [&] {
             // The literal is split because \x takes as many hex digits as follow, and the E of
             // ELF is one.
             dvtest::WriteFile(Path(), "\x7f"
                                       "ELF\x01\x02\n[Common\nzz");
         },
         SessionFilterFile::kMalformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSessionFile(kUserRules);
        dvtest::WriteFile(elsewhere, kUserRules);
        // Refused when the dialog opens...
        ::unlink(Path().c_str());
        ::rmdir(Path().c_str());
        // unlink clears a file, link or fifo and rmdir a folder; whichever does not fit fails
        // harmlessly, and the path is free for the next entry.
        c.make();
        SessionFilterFile opened(QString::fromStdString(m_root.path()), 7);
        EXPECT_EQ(c.error, opened.Load());
        // ...and when it turns bad while the dialog is open.
        ::unlink(Path().c_str());
        ::rmdir(Path().c_str());
        dvtest::WriteFile(Path(), kUserRules);
        ASSERT_EQ(0, m_file.Load());
        ::unlink(Path().c_str());
        c.make();
        FilterChoices edited;
        edited.excluded_folders = {ustring("/photos")};
        // Save checks the path again, so a good Load earlier does not let a bad file through.
        EXPECT_EQ(c.error, m_file.Save(edited));
        EXPECT_EQ(kUserRules, dvtest::ReadFile(elsewhere));
        ::unlink(Path().c_str());
        ::rmdir(Path().c_str());
    }
}

TEST(FilterChoicesTest, PatternsMapBothWays)
{
    Filter filter;
    ASSERT_EQ(0, filter_init(&filter));
    FilterChoices none;
    FilterChoices chosen;
    chosen.patterns = {"Driftvale.exe", "temp*", "*.iso", "*x*", "a*b", "Zed", "zed*"};
    ASSERT_EQ(0, ApplyChoices(&filter, none, chosen));
    EXPECT_EQ(chosen.patterns, ReadChoices(filter).patterns);
    // A suffix ".iso" and an extension "iso" are one pattern, and removing it
    // removes both.
    ASSERT_EQ(0, BlackList2::InsertFilter(&filter.file, BlackList2::FILTER_KEY_EXT, ustring("iso")));
    FilterChoices fewer = chosen;
    fewer.patterns.erase("*.iso");
    ASSERT_EQ(0, ApplyChoices(&filter, chosen, fewer));
    EXPECT_EQ(fewer.patterns, ReadChoices(filter).patterns);
    EXPECT_EQ(0u, filter.file.black_ext.used);
    // An empty prefix cannot be read back: refused, not written.
    FilterChoices star = fewer;
    star.patterns.insert("*");
    EXPECT_EQ(-1, ApplyChoices(&filter, fewer, star));
    filter_destroy(&filter);
}

} // namespace
