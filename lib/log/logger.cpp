#include "lib/log/logger.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <memory>
#include <new>
#include <pthread.h>
#include <string>
#include <syslog.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

#include "include/mutex.h"
#include "lib/config/config.h"

namespace {

constexpr long kRotateAfter = 1048576;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct State {
    Mutex log_lock;
    // Thresholds per component, replaced whole by Initialize and read
    // without the lock, so a dropped message costs no lock and no formatting;
    // none (every component at L_WARNING) until Initialize and after Destroy.
    std::shared_ptr<const std::map<ustring, int>> log_level;
    // The highest threshold of any component: a level above it is dropped
    // without a lookup.
    std::atomic<int> highest_level{Logger::L_WARNING};
    Logger::Type log_type GUARDED_BY(log_lock) = Logger::STDOUT_LOGGER;
    // The open log file, when there is one; log_fp points to it, to standard
    // output or standard error, or is null for syslog and after a failure.
    FilePtr log_file GUARDED_BY(log_lock);
    FILE* log_fp GUARDED_BY(log_lock) = stderr;
    long log_size GUARDED_BY(log_lock) = -1;
    int rotate_cnt GUARDED_BY(log_lock) = 50;
    // A std::string, empty without memory of its own: a library that is
    // unloaded after Destroy leaves nothing allocated behind.
    std::string log_path GUARDED_BY(log_lock);
    Logger::Clock clock GUARDED_BY(log_lock) = nullptr;
};

// Built on first use and never destroyed, so that code running in static
// constructors and destructors can still log.
State& state()
{
    alignas(State) static unsigned char storage[sizeof(State)];
    static State* const s = new (storage) State;
    return *s;
}

// A thread cancelled while it holds the lock would leave it locked for good.
class CancelGuard {
public:
    CancelGuard() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_previous); }
    ~CancelGuard() { pthread_setcancelstate(m_previous, nullptr); }
    CancelGuard(const CancelGuard&) = delete;
    CancelGuard& operator=(const CancelGuard&) = delete;

private:
    int m_previous = PTHREAD_CANCEL_ENABLE;
};

FilePtr OpenLog(const char* path)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* const f = ::fdopen(fd, "a");
    if (!f)
        ::close(fd);
    return FilePtr(f);
}

// Stamps are read by people and tools in any language setting, so the month
// name is always the C locale's.
void FormatStamp(time_t now, char* buf, size_t size)
{
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    const char* const format = "%b %d %H:%M:%S ";
    const size_t n =
        c_locale ? ::strftime_l(buf, size, format, &tm, c_locale) : ::strftime(buf, size, format, &tm);
    buf[n] = '\0';
}

void UseStream(State& s, FILE* stream) REQUIRES(s.log_lock)
{
    s.log_file.reset();
    s.log_fp = stream;
    s.log_size = -1;
    s.log_path.clear();
}

// A rotation that fails keeps the current stream, so messages go on to the
// file they went to before rather than being lost; the next attempt comes
// after another 1 MiB.
int RotateLocked(State& s) REQUIRES(s.log_lock)
{
    if (s.log_type != Logger::FILE_LOGGER || !s.log_file || s.log_path.empty())
        return -1;
    s.log_size = 0;
    const std::string live = s.log_path;
    const auto copy = [&live](int i) { return live + "_" + std::to_string(i); };
    for (int i = s.rotate_cnt - 2; i >= 0; --i)
        ::rename(copy(i).c_str(), copy(i + 1).c_str());
    ::remove(copy(s.rotate_cnt - 1).c_str());
    if (::rename(live.c_str(), copy(0).c_str()) < 0)
        return -1;
    FilePtr fresh = OpenLog(s.log_path.c_str());
    if (!fresh)
        return -1;
    s.log_file = std::move(fresh);
    s.log_fp = s.log_file.get();
    return 0;
}

} // namespace

int Logger::Initialize(Type type, const ustring& log_path, const ustring& level_path, int rotate_cnt)
{
    const CancelGuard no_cancel;
    State& s = state();
    const MutexLock hold(s.log_lock);

    const auto previous = std::atomic_load(&s.log_level);
    auto thresholds = previous ? std::make_shared<std::map<ustring, int>>(*previous)
                               : std::make_shared<std::map<ustring, int>>();
    (*thresholds)["default_component"] = L_WARNING;
    if (!level_path.empty()) {
        // A file that cannot be read, or has a bad line, gives no pairs.
        Config levels;
        levels.read(level_path);
        for (const auto& pair : levels)
            (*thresholds)[pair.first] = levels.get_int(pair.first);
    }
    int highest = L_WARNING;
    for (const auto& entry : *thresholds)
        highest = std::max(highest, entry.second);
    std::atomic_store(&s.log_level, std::shared_ptr<const std::map<ustring, int>>(std::move(thresholds)));
    s.highest_level.store(highest);

    s.log_type = type;
    switch (type) {
    case SYSLOG_LOGGER:
        UseStream(s, nullptr);
        return 0;
    case STDOUT_LOGGER:
        UseStream(s, stdout);
        return 0;
    case STDERR_LOGGER:
        UseStream(s, stderr);
        return 0;
    default:
        break;
    }

    FilePtr file = log_path.empty() ? nullptr : OpenLog(log_path.c_str());
    if (!file) {
        s.log_size = -1;
        s.log_path.clear();
        return -1;
    }
    s.log_file = std::move(file);
    s.log_fp = s.log_file.get();
    s.log_size = 0;
    s.log_path = log_path.str();
    s.rotate_cnt = rotate_cnt;
    return 0;
}

void Logger::LogMsg(Level level, const ustring& comp, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogMsg2(level, comp, fmt, args);
    va_end(args);
}

bool Logger::IsEnabled(Level level, const ustring& comp)
{
    State& s = state();
    if (level > s.highest_level.load(std::memory_order_relaxed))
        return false;
    const auto thresholds = std::atomic_load(&s.log_level);
    if (!thresholds)
        return level <= L_WARNING;
    const auto found = thresholds->find(comp);
    const int threshold = found == thresholds->end() ? L_WARNING : found->second;
    return level <= threshold;
}

bool Logger::IsEnabled(Level level, const char* comp)
{
    if (level > state().highest_level.load(std::memory_order_relaxed))
        return false;
    return IsEnabled(level, ustring(comp));
}

void Logger::LogMsg2(Level level, const ustring& comp, const char* fmt, va_list args)
{
    if (!IsEnabled(level, comp))
        return;
    const CancelGuard no_cancel;
    State& s = state();
    const MutexLock hold(s.log_lock);

    if (s.log_type != SYSLOG_LOGGER && !s.log_fp)
        return;

    switch (s.log_type) {
    case SYSLOG_LOGGER:
        ::vsyslog(LOG_ERR, fmt, args);
        return;
    case STDOUT_LOGGER:
    case STDERR_LOGGER:
    case FILE_LOGGER:
        break;
    default:
        std::vfprintf(stderr, fmt, args);
        return;
    }

    char stamp[64];
    FormatStamp(s.clock ? s.clock() : std::time(nullptr), stamp, sizeof stamp);
    const int stamp_len = std::fprintf(s.log_fp, "%s", stamp);
    const int text_len = std::vfprintf(s.log_fp, fmt, args);
    std::fflush(s.log_fp);

    if (s.log_type == FILE_LOGGER && stamp_len >= 0 && text_len >= 0 && s.log_size >= 0) {
        s.log_size += stamp_len + text_len;
        if (s.log_size > kRotateAfter)
            RotateLocked(s);
    }
}

int Logger::Rotate()
{
    const CancelGuard no_cancel;
    State& s = state();
    const MutexLock hold(s.log_lock);
    return RotateLocked(s);
}

void Logger::Destroy()
{
    const CancelGuard no_cancel;
    State& s = state();
    const MutexLock hold(s.log_lock);
    std::atomic_store(&s.log_level, std::shared_ptr<const std::map<ustring, int>>());
    s.highest_level.store(L_WARNING);
    if (s.log_type != FILE_LOGGER)
        return;
    UseStream(s, stdout);
    s.rotate_cnt = 32;
}

void Logger::SetClock(Clock clock)
{
    State& s = state();
    const MutexLock hold(s.log_lock);
    s.clock = clock;
}

extern "C" void LogMSG_c(int level, char* comp, const char* fmt, char* args)
{
    // va_list is a pointer on i386 and an array that decays to one on x86-64;
    // either way the caller's (char*)ap holds that pointer.
    using VaListPointer = std::decay_t<va_list>;
    const int clamped = level < Logger::L_EMERG   ? Logger::L_EMERG
                        : level > Logger::L_DEBUG ? Logger::L_DEBUG
                                                  : level;
    Logger::LogMsg2(static_cast<Logger::Level>(clamped), ustring(comp ? comp : ""), fmt,
                    reinterpret_cast<VaListPointer>(args));
}
