/*
 * Drives the process-wide Logger through its static calls and checks the exact bytes that reach
 * its files and streams. The fixture pins the clock and time zone, so that lines open with a known
 * 16-byte stamp and sizes can be worked out to the byte around the 1 MiB rotation limit. A test
 * starts a logger, writes messages, then reads back the live file and its numbered copies, of
 * which _0 is the newest. Teardown destroys the shared logger, but component thresholds outlive
 * it.
 */
#include "lib/log/logger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace {

constexpr size_t kMiB = 1048576;
// 2023-11-14 22:13:20 UTC.
constexpr time_t kNow = 1700000000;
const std::string kStamp = "Nov 14 22:13:20 ";

time_t FixedNow()
{
    return kNow;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Reads at most n bytes, so a copy of over 1 MiB can be checked by its start alone. A missing or
// shorter file gives fewer bytes, down to none.
std::string Head(const std::string& path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Sends a standard stream to a file for the life of the object.
class CaptureFd {
public:
    CaptureFd(int fd, const std::string& path) : m_fd(fd), m_path(path), m_saved(::dup(fd))
    {
        // Bytes still buffered by stdio belong to the old target, so they must leave before the
        // descriptor is swapped.
        std::fflush(nullptr);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd);
        ::close(file);
    }
    ~CaptureFd() { Restore(); }
    CaptureFd(const CaptureFd&) = delete;
    CaptureFd& operator=(const CaptureFd&) = delete;

    // Ends the capture before reading, because Restore flushes stdio; without that the last
    // messages could still sit in a buffer.
    std::string Take()
    {
        Restore();
        return dvtest::ReadFile(m_path);
    }

private:
    // Runs from both Take and the destructor. m_saved becomes -1 after the first run, so the
    // second cannot close a descriptor number that has been reused since.
    void Restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(nullptr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }

    int m_fd;
    std::string m_path;
    int m_saved;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Logger::SetClock(&FixedNow);
    }
    void TearDown() override
    {
        // The logger lets go of the file while the temporary folder still exists, since the
        // fixture's members are destroyed after TearDown.
        Logger::Destroy();
        Logger::SetClock(nullptr);
    }

    int StartFile(int rotate_cnt = 50, const std::string& levels = "")
    {
        return Logger::Initialize(Logger::FILE_LOGGER, log.c_str(), levels.c_str(), rotate_cnt);
    }

    // One message whose stamp and text make exactly n bytes.
    static void LogBytes(size_t n, char fill = 'x')
    {
        // n must be at least 17, the stamp plus the newline, or the unsigned subtraction wraps.
        // For n = 100 the text is 100 - 16 - 1 = 83 characters.
        const std::string text(n - kStamp.size() - 1, fill);
        Logger::LogMsg(Logger::L_ERR, "rotation", "%s\n", text.c_str());
    }

    // Must stay ahead of log, whose initialiser uses it.
    dvtest::TempDir dir;
    const std::string log = dir / "daemon.log";
};

TEST_F(LoggerTest, MacroLineCarriesStampLevelFileAndLine)
{
    ASSERT_EQ(StartFile(), 0);
    // The LOG_ERROR call must stay on the very next line, as its number is predicted here.
    const int line = __LINE__ + 1;
    LOG_ERROR("macro", "hello %d", 42);
    LOG_DEBUG("macro", "dropped");
    EXPECT_EQ(dvtest::ReadFile(log),
              kStamp + "[ERROR] logger-test.cpp(" + std::to_string(line) + "): hello 42\n");
}

TEST_F(LoggerTest, StampIsLocalTimeInTheCLocale)
{
    struct Case {
        const char* tz;
        time_t now;
        const char* stamp;
    };
    // Static, so that the lambda below can read it without a capture and still convert to a plain
    // function pointer like &FixedNow.
    static time_t now;
    const Case cases[] = {{"UTC", 1700000000, "Nov 14 22:13:20 "},
                          {"UTC", 1704441600, "Jan 05 08:00:00 "},
                          {"Europe/Berlin", 1700000000, "Nov 14 23:13:20 "}};
    Logger::SetClock([] { return now; });
    for (const Case& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        now = c.now;
        ASSERT_EQ(StartFile(), 0);
        Logger::LogMsg(Logger::L_ERR, "stamp", "m\n");
        // Each pass ends its logger and removes the file, because a start on an existing file
        // keeps the old content and would leave earlier stamps in front.
        Logger::Destroy();
        EXPECT_EQ(dvtest::ReadFile(log), std::string(c.stamp) + "m\n") << c.tz << " " << c.now;
        ::unlink(log.c_str());
    }
}

TEST_F(LoggerTest, UnlistedComponentLogsUpToWarning)
{
    ASSERT_EQ(StartFile(), 0);
    for (int level = Logger::L_EMERG; level <= Logger::L_DEBUG; ++level)
        Logger::LogMsg(static_cast<Logger::Level>(level), "unlisted", "level %d\n", level);
    EXPECT_EQ(dvtest::ReadFile(log), kStamp + "level 0\n" + kStamp + "level 1\n" + kStamp + "level 2\n" +
                                         kStamp + "level 3\n" + kStamp + "level 4\n");
}

// Each case uses its own component names, since thresholds stay for the life
// of the process.
struct LevelCase {
    const char* name;
    std::string level_file;
    const char* component;
    Logger::Level passes; // the most verbose level written
};

class LoggerLevels : public LoggerTest, public ::testing::WithParamInterface<LevelCase> {};

// Writes one message at each level and expects exactly those up to c.passes. With twice=7 followed
// by twice=3 the file must hold 0, 1, 2 and 3, and IsEnabled must agree level by level.
TEST_P(LoggerLevels, ComponentLogsUpToItsThreshold)
{
    const LevelCase& c = GetParam();
    const std::string levels = dir / "log-level.conf";
    dvtest::WriteFile(levels, c.level_file);
    ASSERT_EQ(StartFile(50, levels), 0);
    for (int level = Logger::L_EMERG; level <= Logger::L_DEBUG; ++level) {
        Logger::LogMsg(static_cast<Logger::Level>(level), c.component, "%d\n", level);
        EXPECT_EQ(Logger::IsEnabled(static_cast<Logger::Level>(level), c.component), level <= c.passes)
            << "level " << level;
    }
    std::string expected;
    for (int level = Logger::L_EMERG; level <= c.passes; ++level)
        expected += kStamp + std::to_string(level) + "\n";
    EXPECT_EQ(dvtest::ReadFile(log), expected);
}

// A value is read by its leading number: 5x gives 5, and abc gives 0, so only level 0 passes. A
// malformed line also voids the valid one before it, which leaves bad_file at the warning default.
INSTANTIATE_TEST_SUITE_P(
    LevelFile, LoggerLevels,
    ::testing::Values(LevelCase{"Debug", "stream=7\n", "stream", Logger::L_DEBUG},
                      LevelCase{"SpacedWithComment", "# levels\nchannel_debug = 6 # more\n", "channel_debug",
                                Logger::L_INFO},
                      LevelCase{"NotANumberIsZero", "abc_comp=abc\n", "abc_comp", Logger::L_EMERG},
                      LevelCase{"LeadingNumber", "part_comp=5x\n", "part_comp", Logger::L_NOTICE},
                      LevelCase{"LaterLineWins", "twice=7\ntwice=3\n", "twice", Logger::L_ERR},
                      LevelCase{"InvalidLineSetsNothing", "bad_file=7\nthis line is wrong\n", "bad_file",
                                Logger::L_WARNING},
                      LevelCase{"DefaultComponentRaised", "default_component=6\n", "default_component",
                                Logger::L_INFO}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

// Relies on default_component still having its initial threshold, so it has to run before the
// DefaultComponentRaised case when both share a process.
TEST_F(LoggerTest, DefaultComponentStartsAtWarningAndMissingLevelFileChangesNothing)
{
    ASSERT_EQ(StartFile(50, dir / "missing.conf"), 0);
    Logger::LogMsg(Logger::L_WARNING, "default_component", "w\n");
    Logger::LogMsg(Logger::L_NOTICE, "default_component", "n\n");
    EXPECT_EQ(dvtest::ReadFile(log), kStamp + "w\n");
}

TEST_F(LoggerTest, LogFileIsCreatedPrivate)
{
    ASSERT_EQ(StartFile(2), 0);
    // One byte over the limit forces a rotation, so the file made by the start and the one made by
    // the rotation are both checked.
    LogBytes(kMiB + 1);
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((log + "_0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, RotatesOnlyOnceMoreThanOneMiBWasWritten)
{
    ASSERT_EQ(StartFile(), 0);
    // Exactly 1,048,576 bytes do not rotate yet. The next line, of 18 bytes, does, but it is
    // written first, so it ends the renamed copy and the live file starts out empty.
    LogBytes(kMiB);
    EXPECT_FALSE(Exists(log + "_0"));
    LogBytes(kStamp.size() + 2, 'y');
    ASSERT_TRUE(Exists(log + "_0"));
    EXPECT_EQ(dvtest::ReadFile(log), "");
    const std::string rotated = dvtest::ReadFile(log + "_0");
    EXPECT_EQ(rotated.size(), kMiB + kStamp.size() + 2);
    EXPECT_EQ(rotated.substr(rotated.size() - 2), "y\n");

    // The count starts again after a rotation; otherwise these 100 bytes would be moved away at
    // once.
    LogBytes(100);
    EXPECT_EQ(dvtest::ReadFile(log).size(), 100u);
}

// The 921,600 old bytes do not count. With 524,288 new ones the file is already past 1 MiB and
// stays; another 524,289 bring the bytes written since the start to 1,048,577, which rotates it.
TEST_F(LoggerTest, CountsFromStartNotFromFileSize)
{
    const std::string old(900 * 1024, 'o');
    dvtest::WriteFile(log, old);
    ASSERT_EQ(StartFile(), 0);
    LogBytes(kMiB / 2);
    EXPECT_FALSE(Exists(log + "_0"));
    LogBytes(kMiB / 2 + 1);
    ASSERT_TRUE(Exists(log + "_0"));
    EXPECT_EQ(Head(log + "_0", old.size()), old);
}

TEST_F(LoggerTest, FiftyFilesKeepTheLiveFileAnd49CopiesNewestFirst)
{
    ASSERT_EQ(StartFile(50), 0);
    // Each message is larger than 1 MiB and so causes one rotation. After 50 of them _0 holds
    // msg-49 and _48 holds msg-1, while msg-0 has been pushed out.
    for (int k = 0; k < 50; ++k) {
        const std::string text = "msg-" + std::to_string(k) + " " + std::string(kMiB, 'x');
        Logger::LogMsg(Logger::L_ERR, "rotation", "%s\n", text.c_str());
    }
    EXPECT_TRUE(Exists(log));
    for (int i = 0; i < 49; ++i) {
        const std::string copy = log + "_" + std::to_string(i);
        const std::string start = kStamp + "msg-" + std::to_string(49 - i) + " ";
        EXPECT_EQ(Head(copy, start.size()), start) << copy;
    }
    EXPECT_FALSE(Exists(log + "_49"));
    EXPECT_FALSE(Exists(log + "_50"));
}

TEST_F(LoggerTest, FailedRenameKeepsWritingToTheLiveFile)
{
    // The copies are non-empty folders, so neither they nor the live file
    // can be renamed.
    for (const char* copy : {"_0", "_1"}) {
        ASSERT_EQ(::mkdir((log + copy).c_str(), 0700), 0);
        dvtest::WriteFile(log + copy + "/keep", "k");
    }
    ASSERT_EQ(StartFile(2), 0);
    // A rotation is due after this line but fails, so the next line must land in the same file,
    // behind the first 1,048,577 bytes.
    LogBytes(kMiB + 1);
    Logger::LogMsg(Logger::L_ERR, "rotation", "after\n");
    const std::string live = dvtest::ReadFile(log);
    EXPECT_EQ(live.size(), kMiB + 1 + kStamp.size() + 6);
    EXPECT_EQ(live.substr(live.size() - 6), "after\n");
    EXPECT_EQ(Logger::Rotate(), -1);
}

// Runs in a child: no descriptor is left for the new live file.
bool ReopenFailureKeepsMessages(const std::string& log)
{
    // The undefined-behaviour checker proves a type the first time it meets
    // it by writing through a pipe, for which no descriptor is left below.
    Logger::IsEnabled(Logger::L_ERR, "rotation");
    // dup returns the lowest free number, so all numbers below it are in use. Making it the limit
    // leaves nothing to open a file with, while descriptors already open keep working.
    const int lowest = ::dup(0);
    ::close(lowest);
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // Only the soft limit drops. The hard one stays, so the old value can be set again before the
    // copy is read.
    const rlimit tight{static_cast<rlim_t>(lowest), saved.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &tight);
    Logger::LogMsg(Logger::L_ERR, "rotation", "%s\n", std::string(kMiB, 'x').c_str());
    Logger::LogMsg(Logger::L_ERR, "rotation", "after\n");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    const std::string copy = dvtest::ReadFile(log + "_0");
    return !Exists(log) && copy.size() == 2 * kStamp.size() + kMiB + 1 + 6 &&
           copy.substr(copy.size() - 6) == "after\n";
}

TEST_F(LoggerTest, FailedReopenKeepsWritingToTheRenamedFile)
{
    ASSERT_EQ(StartFile(3), 0);
    EXPECT_EXIT(::_exit(ReopenFailureKeepsMessages(log) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerTest, FileLoggerThatCannotOpenKeepsThePreviousStream)
{
    ASSERT_EQ(Logger::Initialize(Logger::STDERR_LOGGER, "", "", 50), 0);
    EXPECT_EQ(Logger::Initialize(Logger::FILE_LOGGER, "", "", 50), -1);
    EXPECT_EQ(Logger::Initialize(Logger::FILE_LOGGER, (dir / "missing/x.log").c_str(), "", 50), -1);
    // The capture can begin after Initialize because it changes where descriptor 2 leads, not the
    // stream the logger holds.
    CaptureFd err(2, dir / "stderr");
    Logger::LogMsg(Logger::L_ERR, "fallback", "still here\n");
    EXPECT_EQ(Logger::Rotate(), -1);
    EXPECT_EQ(err.Take(), kStamp + "still here\n");
}

TEST_F(LoggerTest, StandardOutputLogger)
{
    ASSERT_EQ(Logger::Initialize(Logger::STDOUT_LOGGER, "", "", 50), 0);
    CaptureFd out(1, dir / "stdout");
    Logger::LogMsg(Logger::L_WARNING, "console", "to stdout\n");
    Logger::LogMsg(Logger::L_INFO, "console", "dropped\n");
    EXPECT_EQ(out.Take(), kStamp + "to stdout\n");
}

TEST_F(LoggerTest, AfterDestroyMessagesGoToStandardOutput)
{
    ASSERT_EQ(StartFile(), 0);
    Logger::LogMsg(Logger::L_ERR, "end", "in file\n");
    Logger::Destroy();
    CaptureFd out(1, dir / "stdout");
    Logger::LogMsg(Logger::L_ERR, "end", "on stdout\n");
    EXPECT_EQ(out.Take(), kStamp + "on stdout\n");
    EXPECT_EQ(dvtest::ReadFile(log), kStamp + "in file\n");
}

// Hands over a started va_list as a char pointer, which compiles only where va_list is an array or
// pointer type. After the call the list may only be ended.
void LogFromC(int level, const char* comp, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    LogMSG_c(level, const_cast<char*>(comp), fmt, reinterpret_cast<char*>(ap));
    va_end(ap);
}

TEST_F(LoggerTest, PlainFunctionEntryFormatsTheArgumentList)
{
    ASSERT_EQ(StartFile(), 0);
    LogFromC(Logger::L_WARNING, "proxy", "[WARN] %s[%d]: %s %lu\n", "proxy.c", 12, "status", 407ul);
    LogFromC(Logger::L_DEBUG, "proxy", "dropped %d\n", 1);
    EXPECT_EQ(dvtest::ReadFile(log), kStamp + "[WARN] proxy.c[12]: status 407\n");
}

// The 2,800 lines of up to 1,025 bytes make about 2.7 MiB: enough for two rotations, yet within
// the live file and three copies, so no line may be lost.
TEST_F(LoggerTest, LinesOfManyThreadsStayWholeAcrossRotations)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 700;
    ASSERT_EQ(StartFile(4), 0);
    const std::string pad(1000, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &pad] {
            for (int i = 0; i < kLines; ++i)
                Logger::LogMsg(Logger::L_ERR, "threads", "t%d n%d %s\n", t, i, pad.c_str());
        });
    }
    for (auto& thread : threads)
        thread.join();

    ASSERT_TRUE(Exists(log + "_1"));
    std::map<int, std::vector<int>> seen;
    // Goes from the oldest copy to the live file, so that each thread's numbers must come out as 0
    // to 699 in order.
    for (const char* suffix : {"_2", "_1", "_0", ""}) {
        std::istringstream in(dvtest::ReadFile(log + suffix));
        std::string line;
        while (std::getline(in, line)) {
            int t = -1;
            int n = -1;
            int used = 0;
            ASSERT_EQ(line.compare(0, kStamp.size(), kStamp), 0) << line.substr(0, 40);
            // %n is not counted in the result, hence 2. The space before it skips the blank, so
            // used leads to the padding.
            ASSERT_EQ(std::sscanf(line.c_str() + kStamp.size(), "t%d n%d %n", &t, &n, &used), 2)
                << line.substr(0, 40);
            ASSERT_EQ(line.substr(kStamp.size() + static_cast<size_t>(used)), pad) << line.substr(0, 40);
            seen[t].push_back(n);
        }
    }
    ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads));
    for (const auto& entry : seen) {
        ASSERT_EQ(entry.second.size(), static_cast<size_t>(kLines)) << "thread " << entry.first;
        for (int i = 0; i < kLines; ++i)
            EXPECT_EQ(entry.second[i], i);
    }
}

} // namespace
