/*
 * Runs the passes that feed the tray. A pass takes the recent files first, then the read-only and
 * no-permission lists, then the overall status, and last, unless paused, the transfers and the
 * syncing list. Paths are rebuilt from the task's sync folder and checked against it before a row,
 * an emblem or a signal uses them. The pass holds m_mutex from start to end, and the last status,
 * the pending file count and the start of the balloon window carry over to the next one. Results
 * leave as signals that the constructor ties to TrayState's slots.
 */
#include "ui-client/ui-client2/tray/tray-updator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <list>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/history-db/history-db.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tray/tray-state.h"

namespace {

const char kLog[] = "tray_updator_debug";
// The window runs from the last attempt at a balloon, even one with nothing to tell, or from the
// moment syncing began.
constexpr auto kBalloonWindow = std::chrono::seconds(15);
constexpr int kUpdatorBalloonMs = 1000;

using Status = SystemInfoManager::SystemStatus;

// What a status puts in the tray: the signal's kind, its texts by number
// (-1 for none) and its flags.
enum class Kind { UpToDate, Pause, Syncing, Disable, Connecting, Error, Warning };
// edit_connection reaches the tray only for Kind::Error. For Kind::Syncing the texts and flags
// here are not used, since handleSyncingEvent chooses its own.
struct Handler {
    Status status;
    Kind kind;
    int statement;
    int title;
    bool edit_connection;
    bool show_msg;
};

// A status needs a row here to change the tray. One without a row, such as SYS_UNKNOWN, is logged
// by runHandler and leaves the tray as it was.
const Handler kHandlers[] = {
    {SystemInfoManager::SYS_INIT, Kind::UpToDate, StrTable::tray_uptodate, StrTable::app_name, false, false},
    {SystemInfoManager::SYS_PAUSE, Kind::Pause, StrTable::tray_status_paused, -1, false, false},
    {SystemInfoManager::SYS_UPTODATE, Kind::UpToDate, StrTable::tray_uptodate, StrTable::app_name, false,
     false},
    {SystemInfoManager::SYS_SYNCING, Kind::Syncing, StrTable::try_syncing, -1, false, false},
    {SystemInfoManager::SYS_DISABLE, Kind::Disable, StrTable::title_standby, -1, false, false},
    {SystemInfoManager::SYS_ERR_IO, Kind::Connecting, StrTable::msg_linking, StrTable::tray_status_paused,
     false, true},
    {SystemInfoManager::SYS_ERR_AUTH, Kind::Error, StrTable::err_auth_short, StrTable::tray_status_paused,
     true, true},
    {SystemInfoManager::SYS_ERR_VERSION, Kind::Warning, StrTable::err_proto, StrTable::tray_status_paused,
     false, true},
    {SystemInfoManager::SYS_ERR_BHOSDISABLE, Kind::Error, StrTable::err_auth_short,
     StrTable::tray_status_paused, true, true},
    {SystemInfoManager::SYS_ERR_QUOTA, Kind::Warning, StrTable::msg_quotafull, StrTable::tray_status_paused,
     false, true},
    {SystemInfoManager::SYS_ERR_DISKFULL, Kind::Warning, StrTable::err_full_short,
     StrTable::tray_status_paused, false, true},
    {SystemInfoManager::SYS_ERR_ABNORMAL, Kind::Error, StrTable::notify_abnormal_short, -1, false, true},
    {SystemInfoManager::SYS_ERR_VERSION_OLD_SERVER, Kind::Warning, StrTable::err_version_server,
     StrTable::tray_status_paused, false, true},
    {SystemInfoManager::SYS_ERR_VERSION_OLD_CLIENT, Kind::Warning, StrTable::err_version_client,
     StrTable::tray_status_paused, false, true},
    {SystemInfoManager::SYS_ERR_BHID_CHANGED, Kind::Warning, StrTable::tray_bh_change,
     StrTable::tray_status_paused, false, true},
    {SystemInfoManager::SYS_ERR_ABNORMAL_PAUSE, Kind::Error, StrTable::notify_abnormal_short, -1, false,
     true},
    {SystemInfoManager::SYS_ERR_LOCAL_DISKFULL, Kind::Warning, StrTable::err_full_short,
     StrTable::tray_status_paused, false, true},
    {SystemInfoManager::SYS_ERR_SSL_VERIFY_FAIL, Kind::Error, StrTable::err_ssl_verify_fail,
     StrTable::tray_status_paused, true, true},
    {SystemInfoManager::SYS_ERR_SSL_CHANGE, Kind::Error, StrTable::err_ssl_change,
     StrTable::tray_status_paused, true, true},
    {SystemInfoManager::SYS_ERR_PERMISSION_ERR, Kind::Warning, StrTable::err_share_perm_short,
     StrTable::tray_status_paused, false, true},
    {SystemInfoManager::SYS_ERR_SHARE_NOT_MOUNT, Kind::Warning, StrTable::err_share_not_mounted,
     StrTable::tray_status_paused, false, true},
    {SystemInfoManager::SYS_ERR_LOCAL_SYNC_FOLDER_MISS, Kind::Warning, StrTable::err_local_sync_folder_miss,
     StrTable::tray_status_paused, false, true},
    {SystemInfoManager::SYS_ERR_LOCAL_SYNC_INITIAL, Kind::Warning, StrTable::err_init_failed,
     StrTable::tray_status_paused, false, true},
    {SystemInfoManager::SYS_ERR_WATCH_VOL_UNMOUNT, Kind::Warning, StrTable::err_syncfolder_not_mounted,
     StrTable::tray_status_paused, false, true},
};

// Returns a pointer into the constant table, so it stays valid for good, or null when the status
// has no row.
const Handler* FindHandler(Status status)
{
    for (const Handler& handler : kHandlers) {
        if (handler.status == status)
            return &handler;
    }
    return nullptr;
}

// A negative number stands for no text and gives a null string without a lookup.
QString Text(int id)
{
    return id < 0 ? QString() : StrTable::LoadStr(id);
}

QString FromUtf8(const ustring& text)
{
    return QString::fromUtf8(text.c_str_utf8());
}

ustring Utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return ustring(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

} // namespace

// A task's sync folder as a drain uses it, read once a drain: a burst is of
// few tasks.
struct TrayUpdator::TaskFolder {
    QString folder;
    // The folder cleaned, and how a path inside it begins.
    QString cleaned;
    // Ends in a slash so that a sibling with the same beginning does not match: for "/data/a" this
    // is "/data/a/", which "/data/ab/x" does not start with.
    QString inside;
    // The history's name of the folder: its last component, or the whole
    // folder when it has none.
    ustring name;
};

namespace {

// The task's folder followed by a path the daemon reported inside it, in
// the platform's separators; false, and logged, when the path (with ".."
// or the like) leaves the folder once cleaned: such a notice names no
// file of the task.
bool PathInTask(const TrayUpdator::TaskFolder& task, const ustring& inside, QString& path)
{
    // The two parts are joined with no separator, so the reported path has to bring its own
    // leading slash. With the folder "/data/a", "/docs/x" gives "/data/a/docs/x", while
    // "/docs/../../b" cleans to "/data/b" and is refused below.
    const QString joined = QDir::cleanPath(task.folder + FromUtf8(inside));
    // The folder itself is accepted as well as what lies below it. Both sides are cleaned and use
    // forward slashes, which is why the change to native separators comes only after this test.
    if (joined != task.cleaned && !joined.startsWith(task.inside)) {
        LOG_WARNING(kLog, "Dropped a notice whose path leaves its sync folder [%s]",
                    task.folder.toUtf8().constData());
        return false;
    }
    path = QDir::toNativeSeparators(joined);
    return true;
}

using TaskFolders = std::unordered_map<quint64, TrayUpdator::TaskFolder>;
// Looks the session up in the drain's cache and reads the database only on a miss. The pointer
// stays good while more tasks are added, because an unordered_map does not move its elements when
// it grows. It must not outlive the map.
const TrayUpdator::TaskFolder* FindTask(quint64 session_id, TaskFolders& known)
{
    const auto found = known.find(session_id);
    if (found != known.end())
        return &found->second;
    SessionInfo info;
    // A failure is not cached, so each further event of that session asks the database and logs
    // again. The callers skip the event on null.
    if (SystemDB::getSessionInfoBySessionID(session_id, info) < 0) {
        LOG_ERROR(kLog, "Get getSessionInfoBySessionID failed for session %llu",
                  static_cast<unsigned long long>(session_id));
        return nullptr;
    }
    TrayUpdator::TaskFolder task;
    task.folder = FromUtf8(info.sync_folder);
    task.cleaned = QDir::cleanPath(task.folder);
    // The root already ends in a slash. Adding another would give "//", and a path such as "/docs"
    // would then fail the test in PathInTask.
    task.inside = task.cleaned == QLatin1String("/") ? task.cleaned : task.cleaned + QLatin1Char('/');
    // fileName() is empty when the path ends in a slash: "/data/photos" gives "photos", but "/"
    // gives nothing and the whole folder is used.
    QString name = QFileInfo(task.folder).fileName();
    if (name.isEmpty())
        name = task.folder;
    task.name = Utf8(name);
    return &known.emplace(session_id, std::move(task)).first->second;
}

// The last component of a cleaned path.
QString FileName(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
std::string_view FileName(std::string_view path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which again keeps the whole text.
    // The result is a view into the caller's string and lives no longer than it does.
    return path.substr(path.rfind('/') + 1);
}

} // namespace

// m_clock is declared before lastRptFilesTime and so is ready when the first window start is read
// from it. The order of these members in the class matters.
TrayUpdator::TrayUpdator(TrayState& state, EmblemPush emblems, Clock clock)
    : m_state(state), m_emblems(std::move(emblems)),
      m_clock(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)), lastRptFilesTime(m_clock()),
      m_thread(std::make_unique<QThread>())
{
    // From here on, slots called through a queued connection run in m_thread. The signals below
    // are emitted there while m_state lives in another thread, so Qt queues them, which requires
    // argument types known to its meta-type system.
    moveToThread(m_thread.get());
    connect(this, &TrayUpdator::sigReadyToSetTray_StartToClientManager, &m_state,
            &TrayState::slotSetTray_StartFromTrayUpdater);
    connect(this, &TrayUpdator::sigReadyToSetTrayError_StartToClientManager, &m_state,
            &TrayState::slotSetTrayError_StartFromTrayUpdater);
    connect(this, &TrayUpdator::sigReadyToSetTrayPause_StartToClientManager, &m_state,
            &TrayState::slotSetTrayPause_StartFromTrayUpdater);
    connect(this, &TrayUpdator::sigReadyToSetTraySyncing_StartToClientManager, &m_state,
            &TrayState::slotSetTraySyncing_StartFromTrayUpdater);
    connect(this, &TrayUpdator::sigReadyToSetTrayLockedFile_StartToClientManager, &m_state,
            &TrayState::slotSetTrayLockedFile_StartFromTrayUpdater);
    connect(this, &TrayUpdator::sigReadyToSetTrayUpToDate_StartToClientManager, &m_state,
            &TrayState::slotSetTrayUpToDate_StartFromTrayUpdater);
    connect(this, &TrayUpdator::sigReadyToSetTrayWarning_StartToClientManager, &m_state,
            &TrayState::slotSetTrayWarnig_StartFromTrayUpdater);
    connect(this, &TrayUpdator::sigReadyToSetTrayConnecting_StartToClientManager, &m_state,
            &TrayState::slotSetTrayConnecting_StartFromTrayUpdater);
    connect(this, &TrayUpdator::addTrayRecentFile_StartToClientManager, &m_state,
            &TrayState::slotAddTrayRecentFile_StartFromTrayUpdater);
    connect(this, &TrayUpdator::sigUpdateFileProcess_StartToClientManager, &m_state,
            &TrayState::slotUpdateFileProgress_StartFromTrayUpdater);
    connect(this, &TrayUpdator::sigReadyshowMessage_StartToClientManager, &m_state,
            &TrayState::slotShowTrayMessage_StartFromTrayUpdater);
}

// The thread has to be joined before the members go: a running pass uses them, and a QThread must
// not be destroyed while it runs.
TrayUpdator::~TrayUpdator()
{
    Stop();
}

int TrayUpdator::Start()
{
    if (m_thread->isRunning())
        return 0;
    {
        // Reset before the thread starts, so that the first pass finds SYS_UNKNOWN and treats a
        // known status as a change. The lock is released again before the start.
        MutexLock lock(m_mutex);
        last_stat = SystemInfoManager::SYS_UNKNOWN;
        syncing_cnt_query_timer = 0;
    }
    m_thread->start();
    return 0;
}

void TrayUpdator::Stop()
{
    LOG_INFO(kLog, "Stoping TrayUpdator Thread");
    if (m_thread->isRunning()) {
        // Type 0 stands for all event types. Only events posted to this object are removed;
        // signals already queued to TrayState are still delivered.
        QCoreApplication::removePostedEvents(this, 0);
        m_thread->quit();
        // Waits without holding m_mutex. A pass just about to take the lock could otherwise never
        // finish, and this wait would never return.
        m_thread->wait();
    }
    // Cleared after the join, so no pass can write an old status or count back.
    MutexLock lock(m_mutex);
    last_stat = SystemInfoManager::SYS_UNKNOWN;
    cachedRecentFiles = {};
    LOG_INFO(kLog, "Stoping TrayUpdator Thread done");
}

// Drops the files waiting for a balloon but keeps the last status. It blocks while a pass is
// running, because the pass holds the lock throughout.
void TrayUpdator::Cleanup()
{
    MutexLock lock(m_mutex);
    cachedRecentFiles = {};
}

// Makes the next pass run the handler even if the status is the same as before, so the tray is set
// again.
void TrayUpdator::resetLastStat()
{
    MutexLock lock(m_mutex);
    last_stat = SystemInfoManager::SYS_UNKNOWN;
}

void TrayUpdator::updateAllStatus()
{
    MutexLock lock(m_mutex);
    // Comes before updateStatus, so that a balloon raised on reaching up to date already counts
    // the files of this pass.
    updateRecentlyFileEvent();
    refreshEmblems(*SystemInfoManager::getReadOnlyFileList());
    refreshEmblems(*SystemInfoManager::getNoPermFileList());
    // While paused, the transfers are not sent, the syncing list is not drained and no timed
    // balloon appears. Files already counted stay pending.
    if (updateStatus() == SystemInfoManager::SYS_PAUSE)
        return;
    updateWorkerInfo();
    refreshEmblems(*SystemInfoManager::getSyncingFileList());
    // updateStatus may just have restarted the window, by a balloon or by entering syncing, and
    // then this does not fire in the same pass. At exactly 15 s it still waits.
    if (m_clock() - lastRptFilesTime > kBalloonWindow)
        RptFiles2TrayBouble();
}

void TrayUpdator::updateRecentlyFileEvent()
{
    // The events leave the shared list here, so one whose session cannot be read is gone, not
    // tried again in the next pass.
    const std::list<FileEvent> events = SystemInfoManager::getRecentFileList()->takeAll();
    std::vector<HistoryDB::Entry> rows;
    rows.reserve(events.size());
    std::vector<RecentFile> recent;
    recent.reserve(events.size());
    TaskFolders folders;
    for (const FileEvent& event : events) {
        if (const TaskFolder* task = FindTask(event.m_session_id, folders))
            handleRecentlyFile(*task, event, rows, recent);
    }
    // One transaction for the pass; the history logs its own failures, and
    // the tray and the emblems go on.
    HistoryDB::getInstance().updateEntries(rows);
    // recent points into rows by index, so rows must keep its order and size until this returns.
    sendRecentFiles(rows, recent);
}

// The popup keeps its newest paths, one row each, and while the pointer is
// over it holds back as many of the newest files as they came. Both depend
// only on the last file of each of those paths and on the newest files:
// the pass sends these, in the order they came, and the popup ends as
// every file of a burst of thousands, each a queued call, would leave it.
void TrayUpdator::sendRecentFiles(const std::vector<HistoryDB::Entry>& rows,
                                  const std::vector<RecentFile>& recent)
{
    constexpr size_t kKept = TrayMenu::kRowLimit;
    // Index of the first file in the tail that is sent whatever its path. It is 0 when the files
    // fit the limit.
    const size_t newest = recent.size() > kKept ? recent.size() - kKept : 0;
    std::vector<bool> send(recent.size(), false);
    QSet<QString> paths;
    // Walks from the newest back to find the last event of each path. With a limit of 3 and the
    // files A B A C C, newest is 2: C, C and A are sent as the tail, B as a third distinct path,
    // and the walk stops before the first A.
    for (size_t i = recent.size(); i-- > 0;) {
        if (i < newest && static_cast<size_t>(paths.size()) >= kKept)
            break;
        const int known = paths.size();
        paths.insert(recent[i].path);
        // Before the tail, a file is sent only if its path was not seen yet, which makes this its
        // last event in the pass.
        send[i] = i >= newest || paths.size() > known;
    }
    // Goes forward again, so the popup receives the chosen files in the order they came.
    for (size_t i = 0; i < recent.size(); ++i) {
        if (!send[i])
            continue;
        const HistoryDB::Entry& entry = rows[recent[i].row];
        emit addTrayRecentFile_StartToClientManager(entry.name, recent[i].path, entry.action,
                                                    QDateTime::fromTime_t(entry.update_time));
    }
}

void TrayUpdator::handleRecentlyFile(const TaskFolder& task, const FileEvent& event,
                                     std::vector<HistoryDB::Entry>& rows, std::vector<RecentFile>& recent)
{
    QString file_path;
    QString new_path;
    // Both paths are checked before anything is changed, so a refused event leaves no row, no
    // pending count and no emblem push.
    if (!PathInTask(task, event.m_path, file_path))
        return;
    const bool rename = DriftvaleClient::isRenameAction(event.m_action);
    if (rename && !PathInTask(task, event.m_opt, new_path))
        return;
    // A rename is known by its new path in the popup, the balloon and the emblem push. The history
    // row keeps the old one in path and the new one in opt.
    const QString& reported = rename ? new_path : file_path;
    const QString name = FileName(reported);
    LOG_DEBUG(kLog, "iconOverlay List: push path:[%s]", reported.toUtf8().constData());
    // Only the first file's name is kept, since a balloon for more than one tells just the number.
    // A rename counts as an addition.
    if (cachedRecentFiles.count++ == 0)
        cachedRecentFiles.first = {name, !DriftvaleClient::isRemoveAction(event.m_action)};

    HistoryDB::Entry& entry = rows.emplace_back();
    entry.path = Utf8(file_path);
    if (rename)
        entry.opt = Utf8(new_path);
    // Cutting at the slash byte is sound in UTF-8, where that byte never occurs inside a longer
    // character.
    entry.name = ustring(FileName((rename ? entry.opt : entry.path).view()));
    entry.sync_folder = task.name;
    entry.session_id = event.m_session_id;
    entry.update_time = event.m_report_time;
    entry.action = event.m_action;
    entry.is_dir = event.m_is_dir;
    // A folder gets a history row and counts for the balloon, but is not sent to the popup's list.
    if (!event.m_is_dir)
        recent.push_back({rows.size() - 1, reported});
    m_emblems(reported, task.folder);
}

// Takes the whole list and drops events whose task cannot be read or whose path leaves the folder.
// Each call has its own folder cache, so a changed sync folder is seen by the next drain.
void TrayUpdator::refreshEmblems(FileEventQ2& list)
{
    TaskFolders folders;
    for (const FileEvent& event : list.takeAll()) {
        const TaskFolder* task = FindTask(event.m_session_id, folders);
        QString path;
        if (task == nullptr || !PathInTask(*task, event.m_path, path))
            continue;
        LOG_DEBUG(kLog, "Emblem refresh of [%s]", path.toUtf8().constData());
        m_emblems(path, task->folder);
    }
}

SystemInfoManager::SystemStatus TrayUpdator::updateStatus()
{
    const GeneralOptions options = SystemSettings::getGeneralOption();
    Status status = SystemInfoManager::getInstance()->getSysStatus();
    // With no status reported, the pause cache decides. If the tasks are neither all paused nor
    // all resumed, the last status is kept, so the tray does not change.
    if (status == SystemInfoManager::SYS_UNKNOWN) {
        const PauseCache& cache = *PauseCache::getInstance();
        if (cache.isAllPaused())
            status = SystemInfoManager::SYS_PAUSE;
        else if (cache.isAllResume())
            status = SystemInfoManager::SYS_UPTODATE;
        else
            status = last_stat;
    }
    if (status != last_stat) {
        LOG_DEBUG(kLog, "StatusEventMonitor: state %d, last stat %d", status, last_stat);
        // Runs only on a change, so a lasting error is announced once and not in each pass.
        runHandler(status);
        // Restarts the window, so the first timed balloon comes more than 15 s into syncing.
        if (status == SystemInfoManager::SYS_SYNCING)
            lastRptFilesTime = m_clock();
    } else if (status == SystemInfoManager::SYS_SYNCING && syncing_cnt_query_timer == 0) {
        // The count of files still to sync is refreshed every third pass.
        handleSyncingEvent();
    }
    // Sent only when the option differs from the last value seen, which starts as false.
    if (options.use_bw_icon != use_balck_white_icon) {
        use_balck_white_icon = options.use_bw_icon;
        emit sigUpdateTrayIcon_StartToTray(use_balck_white_icon);
    }
    // Stored even if runHandler knew no such status, so the error is logged once for as long as
    // the status lasts.
    last_stat = status;
    // Counts 0, 1, 2, 0 in every status, not only while syncing. If syncing starts at 2, the count
    // is refreshed in the very next pass; if it starts at 0, in the third pass after.
    syncing_cnt_query_timer = syncing_cnt_query_timer > 1 ? 0 : syncing_cnt_query_timer + 1;
    return status;
}

void TrayUpdator::runHandler(Status status)
{
    const Handler* handler = FindHandler(status);
    if (handler == nullptr) {
        LOG_ERROR(kLog, "Undefined status/err code: %d", status);
        return;
    }
    LOG_DEBUG(kLog, "Handling status %d", status);
    const QString statement = Text(handler->statement);
    const QString title = Text(handler->title);
    switch (handler->kind) {
    case Kind::UpToDate:
        emit sigReadyToSetTrayUpToDate_StartToClientManager(statement, title, handler->show_msg);
        // SYS_INIT shares this kind but must not raise the balloon; only a real up to date sums up
        // the pending files, without waiting for the window.
        if (status == SystemInfoManager::SYS_UPTODATE)
            RptFiles2TrayBouble();
        break;
    case Kind::Pause:
        emit sigReadyToSetTrayPause_StartToClientManager(statement, title, handler->show_msg);
        break;
    case Kind::Syncing:
        handleSyncingEvent();
        break;
    case Kind::Disable:
        emit sigReadyToSetTray_StartToClientManager(SysTray::TrayModeDisable, SysTray::ICON_DISABLE,
                                                    statement, title, handler->show_msg);
        break;
    case Kind::Connecting:
        emit sigReadyToSetTrayConnecting_StartToClientManager(statement, title, handler->show_msg);
        break;
    case Kind::Error:
        emit sigReadyToSetTrayError_StartToClientManager(statement, title, handler->edit_connection,
                                                         handler->show_msg);
        break;
    case Kind::Warning:
        emit sigReadyToSetTrayWarning_StartToClientManager(statement, title, handler->show_msg);
        break;
    }
    LOG_DEBUG(kLog, "Handled status %d", status);
}

void TrayUpdator::handleSyncingEvent()
{
    const int count = static_cast<int>(SystemInfoManager::getInstance()->getUnfinishedFileCount());
    FileEvent locked;
    // An entry in the error list takes precedence over the count. It is only peeked at, so the
    // locked file keeps being shown while it stays first in the list.
    if (!SystemInfoManager::getErrorFileList()->peekFirst(locked)) {
        emit sigReadyToSetTraySyncing_StartToClientManager(StrTable::LoadStr(StrTable::try_syncing),
                                                           QString(), count, false);
        return;
    }
    const QString path = FromUtf8(locked.m_path);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    emit sigReadyToSetTrayLockedFile_StartToClientManager(
        StrTable::LoadStr(StrTable::label_locked_file).arg(name), QString(), false);
}

// Sends the full list each time, an empty one included, rather than changes to the previous one.
void TrayUpdator::updateWorkerInfo()
{
    QList<TrayMenu::process_file_t> list;
    for (const WorkerInfoManager::process_file_t& file :
         SystemInfoManager::getWorkerInfoList()->getProcessFileList()) {
        TrayMenu::process_file_t record;
        record.path = FromUtf8(file.file_name);
        // Any action text other than "uploading" is shown as a download.
        record.action =
            file.action == "uploading" ? DriftvaleClient::FA_UPLOAD : DriftvaleClient::FA_DOWNLOAD;
        record.rate = file.rate;
        record.progress = static_cast<qint64>(file.progress);
        list.append(record);
    }
    emit sigUpdateFileProcess_StartToClientManager(list);
}

void TrayUpdator::RptFiles2TrayBouble()
{
    // Restarted before the check for pending files, so an empty attempt also begins a new window.
    lastRptFilesTime = m_clock();
    if (cachedRecentFiles.count == 0)
        return;
    QString message;
    // One file is told by name, such as the text for an addition followed by "a.txt". For three
    // files, the 3 is put into the files_update text.
    if (cachedRecentFiles.count == 1) {
        const FileEventItem& item = cachedRecentFiles.first;
        message = StrTable::LoadStr(item.add ? StrTable::add : StrTable::del) + item.path;
    } else {
        message = StrTable::LoadStr(StrTable::files_update).arg(cachedRecentFiles.count);
    }
    emit sigReadyshowMessage_StartToClientManager(StrTable::LoadStr(StrTable::app_name), message,
                                                  kUpdatorBalloonMs);
    // Emptied once told, so that the next balloon counts only files that come after this one.
    cachedRecentFiles = {};
}
