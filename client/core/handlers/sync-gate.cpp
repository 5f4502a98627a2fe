/*
 * Runs a path, and for handlers a file size too, through the filter rules and stops at the first
 * that blocks. Both forms of Passes begin with TestPath; the handler's form goes on to TestSize if
 * the path passed, a size is given and the mode takes sizes. The tests answer with a Verdict,
 * whose rule and by_size choose the log line.
 */
#include "client/core/handlers/sync-gate.h"

#include <cstdio>

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/filters/filter-helper.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "filter/dv-filter.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/profile-set.h"
#include "lib/log/logger.h"

namespace {

const char kDetectorComp[] = "detector_debug";
// Files of this size or more do not fit a FAT file system.
constexpr uint64_t kMsdosFileLimit = 0xFFFFFFFFULL;

// Whose rule blocked a path.
enum class Rule { kNone, kSystem, kSession, kServer, kFileSystem };

// A default Verdict means that nothing blocked. Callers test rule, not code, to see whether a path
// passed.
struct Verdict {
    Rule rule = Rule::kNone;
    int code = 0;
    bool by_size = false;
};

// A system hit hides any session hit. In kDetect a session code other than the two named gives an
// empty verdict, so the same path can pass there and be blocked in kPath.
Verdict TestPath(FilterContext& context, SyncGate::Mode mode)
{
    int code = FilterHelper::TestSystemFilter(context);
    if (code != 0)
        return {Rule::kSystem, code};
    code = FilterHelper::TestCommonFilter(context);
    if (code == 0 ||
        (mode == SyncGate::Mode::kDetect && code != FILTER_COMMON_PREFIX && code != FILTER_COMMON_PATH))
        return {};
    return {Rule::kSession, code};
}

// The first limit exceeded decides, even if later ones would block as well. A session without a
// black list or server lists has no limit from them.
Verdict TestSize(const Registry::Entry& entry, uint64_t size, SyncGate::Mode mode)
{
    int code = 0;
    if (mode == SyncGate::Mode::kUpload || mode == SyncGate::Mode::kDownload) {
        code = BlackList2::getInstance().TestFileSize(size);
        if (code != 0)
            return {Rule::kSystem, code, true};
    }
    if (entry.black_list && (code = entry.black_list->TestFileSize(size)) != 0)
        return {Rule::kSession, code, true};
    if (entry.server_black_lists && (code = entry.server_black_lists->TestFileSize(size)) != 0)
        return {Rule::kServer, code, true};
    if (mode == SyncGate::Mode::kDownload && entry.isMSDOS && size >= kMsdosFileLimit)
        return {Rule::kFileSystem, FILTER_FILE_FILE_SIZE, true};
    return {};
}

// TestSize does not turn these two modes away itself and would apply the session's limits to them,
// so this is asked first.
bool TakesSizes(SyncGate::Mode mode)
{
    return mode != SyncGate::Mode::kDetect && mode != SyncGate::Mode::kPath;
}

// The server's rules have a line for sizes only, because TestPath never blames the server.
const SyncGate::Line& LineOf(const SyncGate::Lines& lines, const Verdict& verdict)
{
    switch (verdict.rule) {
    case Rule::kSystem:
        return verdict.by_size ? lines.system_size : lines.system_path;
    case Rule::kSession:
        return verdict.by_size ? lines.session_size : lines.session_path;
    case Rule::kServer:
        return lines.server_size;
    default:
        return lines.file_system;
    }
}

// A handler's table leaves empty the lines of rules its mode never meets;
// should one be met all the same, it still gets a line.
const SyncGate::Line& Usable(const SyncGate::Line& line)
{
    // names_worker stays false, which matches the format: it takes the path and the code, with no
    // worker id.
    static const SyncGate::Line kAnyRule{"Filtered Event: '%s' (blocked: %d)."};
    return line.format ? line : kAnyRule;
}

} // namespace

const SyncGate::Lines SyncGate::kSyncedLines{
    {"Worker(%d): Filtered Event (system): '%s' (blocked: %d).", true},
    {"Worker(%d): Filtered Event (session): '%s' (blocked: %d).", true},
    {},
    {"Worker(%d): Filtered Event (session): '%s' (blocked: %d).", true},
    {"Worker(%d): Filtered Event (server): '%s' (blocked: %d).", true},
    {},
};

bool SyncGate::Passes(FilterContext& context, Mode mode, const char* asker)
{
    const Verdict verdict = TestPath(context, mode);
    if (verdict.rule == Rule::kNone)
        return true;
    // TestPath blames only the system or the session, so whatever is not the system's is the
    // common filter's.
    const char* rule = verdict.rule == Rule::kSystem ? "system" : "common";
    if (mode == Mode::kDetect)
        LOG_DEBUG(kDetectorComp, "path '%s' blacked by %s filter in %s (reason: %d)",
                  context.full_path.c_str(), rule, asker, verdict.code);
    else
        LOG_INFO(kComp, "path '%s' blacked by %s filter in %s (reason: %d)", context.full_path.c_str(), rule,
                 asker, verdict.code);
    return false;
}

bool SyncGate::Passes(EventHandler& handler, EventContext& context, Mode mode, std::optional<uint64_t> size,
                      const Lines& lines, int& code)
{
    FilterContext filter = FilterHelper::FromEventContext(context);
    Verdict verdict = TestPath(filter, mode);
    if (verdict.rule == Rule::kNone && size && TakesSizes(mode))
        verdict = TestSize(context.GetEntry(), *size, mode);
    // Set before the verdict is looked at, so a pass leaves 0 in the caller's code.
    code = verdict.code;
    if (verdict.rule == Rule::kNone)
        return true;
    const ustring path = context.GetPath();
    if (Logger::IsEnabled(Logger::L_WARNING, kComp)) {
        // A format without the code ignores it, as printf does what is
        // left; a path longer than the line is cut, never overrun.
        const Line& line = Usable(LineOf(lines, verdict));
        char text[2048];
        if (line.names_worker)
            std::snprintf(text, sizeof text, line.format, handler.GetWorkerId(), path.c_str(), code);
        else
            std::snprintf(text, sizeof text, line.format, path.c_str(), code);
        // The text holds a file name and is passed as an argument: used as the format, a % in the
        // name would be read as a conversion.
        LOG_WARNING(kComp, "%s", text);
    }
    // Done whether or not the line was logged. Blocks by the session or the server leave the
    // system filter type alone.
    if (verdict.rule == Rule::kSystem || verdict.rule == Rule::kFileSystem)
        EventHandler::SetSystemFilterType(code);
    return false;
}

std::optional<uint64_t> SyncGate::RecordedSize(EventContext& context)
{
    const DBFileInfo record = context.GetDatabaseInfo();
    if (context.GetEvent().isDir() || record.syncID == 0)
        return std::nullopt;
    // An empty file gives 0, which is not the same as no size: the size rules are still asked.
    return record.fileSize;
}

bool SyncGate::IsReadOnly(EventHandler& handler)
{
    EventContext& ctx = handler.GetContext();
    const Registry::Entry& entry = ctx.GetEntry();
    if (!entry.read_only)
        return false;
    LOG_INFO(
        kComp, "Worker (%d): File '%s' in registry entry (with session id %llu) is read-only, ignore event.",
        handler.GetWorkerId(), ctx.GetFullPath().c_str(), static_cast<unsigned long long>(entry.sess_id));
    return true;
}
