/*
 * Reads a session's black list as dialog choices and writes the user's changes back. Load fills
 * m_loaded from the session's own file or the package default, and ReadChoices turns it into a
 * FilterChoices. Save reads m_loaded again as the "before" state, takes the file as it now stands,
 * and lets ApplyChoices put only the difference onto it. Load must therefore come before Save:
 * m_loaded is both the baseline of the difference and the starting content when the session has no
 * file.
 */
#include "ui-client/ui-client2/selective_sync/session-filter-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "ui-client/ui-client2/selective_sync/selective-sync-internal.h"

namespace {

ustring Utf8(const QString& text)
{
    return ustring(text.toUtf8().toStdString());
}

void AddAll(std::set<QString>& out, const value_type_string_set& set, const QString& before,
            const QString& after)
{
    // The slots below used may still hold null pointers, which are skipped. Equal texts collapse
    // in out: extension "txt" and suffix ".txt" both show as one "*.txt".
    for (size_t i = 0; i < set.used; ++i) {
        if (set.set[i])
            out.insert(before + QString::fromUtf8(set.set[i].get()) + after);
    }
}

// The pattern's rule in the [File] section: no "*" a name, one final "*" a
// prefix, one leading "*" a suffix, anything else a glob.
int InsertPattern(FileSection* file, const QString& pattern)
{
    const ustring text = Utf8(pattern);
    const std::string& bytes = text.str();
    const auto stars = pattern.count(QLatin1Char('*'));
    // A text without a star goes in as a name even if it holds other glob signs, such as "a?b".
    // "*.txt" has one leading star and becomes the suffix ".txt", not an extension.
    if (stars == 0)
        return BlackList2::InsertFilter(file, BlackList2::FILTER_KEY_NAME, text);
    // A lone "*" matches here, before the suffix test, and leaves an empty prefix; ApplyChoices
    // then reports the refused insert.
    if (stars == 1 && bytes.back() == '*')
        return BlackList2::InsertFilter(file, BlackList2::FILTER_KEY_PREFIX,
                                        ustring(bytes.substr(0, bytes.size() - 1)));
    if (stars == 1 && bytes.front() == '*')
        return BlackList2::InsertFilter(file, BlackList2::FILTER_KEY_SUFFIX, ustring(bytes.substr(1)));
    // Two or more stars end here, so "*cache*" is kept whole as a glob.
    return BlackList2::InsertFilter(file, BlackList2::FILTER_KEY_GLOB, text);
}

// Removes every rule that ReadChoices shows as pattern, whichever key holds it.
void RemovePattern(FileSection* file, const QString& pattern)
{
    BlackList2::RemoveFilter(file, BlackList2::FILTER_KEY_NAME, Utf8(pattern));
    BlackList2::RemoveFilter(file, BlackList2::FILTER_KEY_GLOB, Utf8(pattern));
    // The shown text does not tell which key it came from, so each key that could show it is
    // tried. "*.txt" is removed as name "*.txt", glob "*.txt", extension "txt" and suffix ".txt";
    // if one were left out, the pattern would come back at the next ReadChoices.
    if (pattern.startsWith(QLatin1String("*.")))
        BlackList2::RemoveFilter(file, BlackList2::FILTER_KEY_EXT, Utf8(pattern.mid(2)));
    if (pattern.endsWith(QLatin1Char('*')))
        BlackList2::RemoveFilter(file, BlackList2::FILTER_KEY_PREFIX, Utf8(pattern.left(pattern.size() - 1)));
    if (pattern.startsWith(QLatin1Char('*')))
        BlackList2::RemoveFilter(file, BlackList2::FILTER_KEY_SUFFIX, Utf8(pattern.mid(1)));
}

// The items of a that b lacks. Called both ways round it splits a change in two: before {x, y} and
// after {y, z} give x to remove and z to insert, while y is not touched.
template <typename T>
std::set<T> Minus(const std::set<T>& a, const std::set<T>& b)
{
    std::set<T> out;
    for (const T& item : a) {
        if (b.count(item) == 0)
            out.insert(item);
    }
    return out;
}

} // namespace

FilterChoices ReadChoices(const Filter& filter)
{
    FilterChoices choices;
    const value_type_string_set& folders = filter.common.black_dir_prefix;
    for (size_t i = 0; i < folders.used; ++i) {
        if (folders.set[i])
            choices.excluded_folders.insert(ustring(folders.set[i].get()));
    }
    const value_type_string_set& prefixes = filter.common.black_prefix;
    for (size_t i = 0; i < prefixes.used; ++i) {
        // Only a prefix that is exactly "." clears the flag. Any other prefix in [Common], such as
        // ".git", leaves it true and is not shown.
        if (prefixes.set[i] && std::string_view(prefixes.set[i].get()) == ".")
            choices.sync_dot_names = false;
    }
    // The shift drops the part below a whole MB: a limit of 5767168 bytes (5.5 MB) shows as 5.
    // ApplyChoices compares these whole numbers, not bytes.
    choices.max_file_size_mb = filter.file.max_size >> 20;
    const FileSection& file = filter.file;
    AddAll(choices.patterns, file.black_name, QString(), QString());
    AddAll(choices.patterns, file.black_ext, QStringLiteral("*."), QString());
    AddAll(choices.patterns, file.black_prefix, QString(), QStringLiteral("*"));
    AddAll(choices.patterns, file.black_suffix, QStringLiteral("*"), QString());
    AddAll(choices.patterns, file.black_glob, QString(), QString());
    return choices;
}

int ApplyChoices(Filter* filter, const FilterChoices& before, const FilterChoices& after)
{
    if (!filter)
        return -1;
    // Rules the dialog does not show may need the tolerant reading of 1.1.
    if (filter->version.major < 1 || (filter->version.major == 1 && filter->version.minor < 1))
        BlackList2::InsertFilter(&filter->version, 1, 1);

    CommonSection* common = &filter->common;
    // Only the differences are applied. A folder that is in both sets is left alone, so if another
    // writer has removed it from the file meanwhile, it stays removed.
    for (const ustring& folder : Minus(before.excluded_folders, after.excluded_folders))
        BlackList2::RemoveFilter(common, BlackList2::FILTER_KEY_PATH, folder);
    // A refused insert sets rc but does not stop the rest, so on -1 the filter may be partly
    // changed. Save then returns without writing it.
    int rc = 0;
    for (const ustring& folder : Minus(after.excluded_folders, before.excluded_folders)) {
        if (BlackList2::InsertFilter(common, BlackList2::FILTER_KEY_PATH, folder) != 0)
            rc = -1;
    }
    if (before.sync_dot_names != after.sync_dot_names) {
        if (after.sync_dot_names)
            BlackList2::RemoveFilter(common, BlackList2::FILTER_KEY_PREFIX, ustring("."));
        else if (BlackList2::InsertFilter(common, BlackList2::FILTER_KEY_PREFIX, ustring(".")) != 0)
            rc = -1;
    }

    FileSection* file = &filter->file;
    // An unchanged size keeps its bytes: a limit that is no whole number of
    // MB is not cut down to one.
    if (before.max_file_size_mb != after.max_file_size_mb)
        BlackList2::InsertFilter(file, BlackList2::FILTER_KEY_FILE_SIZE, after.max_file_size_mb << 20);
    for (const QString& pattern : Minus(before.patterns, after.patterns))
        RemovePattern(file, pattern);
    for (const QString& pattern : Minus(after.patterns, before.patterns)) {
        if (InsertPattern(file, pattern) != 0)
            rc = -1;
    }
    return rc;
}

SessionFilterFile::SessionFilterFile(const QString& root, uint64_t session_id)
    : m_root(root), m_session_id(session_id)
{
}

// The program's folder is ROOT/Driftvale.app/bin, so two steps up give ROOT. The application
// object must exist before applicationDirPath is asked.
QString SessionFilterFile::InstallRoot()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/" + "../..");
}

QString SessionFilterFile::sessionFilterPath() const
{
    // With root "/r" and session 7 this gives "/r/data/session/7/conf/blacklist.filter".
    return QDir::cleanPath(m_root + "/" + "data") + "/session/" + QString::number(m_session_id) +
           "/conf/blacklist.filter";
}

QString SessionFilterFile::defaultFilterPath() const
{
    return QDir::cleanPath(m_root + "/" + "Driftvale.app") + "/conf/blacklist.filter";
}

QString SessionFilterFile::globalFilterPath() const
{
    return QDir::cleanPath(m_root + "/" + "Driftvale.app") + "/conf/filter";
}

int SessionFilterFile::Read(const QString& path, BlackList2& list)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a fifo put in the file's place must not hang the window.
    const DriftvaleApplication::UniqueFd fd(
        ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link, which sets a
    // link apart from a file that is missing or not readable.
    if (!fd)
        return errno == ELOOP ? kNotAFile : kUnreadable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return kUnreadable;
    if (!S_ISREG(st.st_mode))
        return kNotAFile;
    // A file of exactly 1048576 bytes still passes.
    if (st.st_size > kMaxFileBytes)
        return kTooLarge;
    // The parser opens by name: through the descriptor it reads the very file
    // checked above, whatever has since been put at the path.
    char by_fd[64];
    // fd has to stay open until the parser is done, because this name stands for the descriptor
    // only while it is open.
    std::snprintf(by_fd, sizeof by_fd, "/proc/self/fd/%d", fd.get());
    return list.Load(ustring(by_fd)) == 0 ? 0 : kMalformed;
}

int SessionFilterFile::Load()
{
    const QString session = sessionFilterPath();
    struct stat st {};
    // lstat also counts a link whose target is gone as the session's own file. Read then refuses
    // it, so neither a link nor a damaged file falls back to the default without notice.
    const bool has_own = ::lstat(QFile::encodeName(session).constData(), &st) == 0;
    const QString path = has_own ? session : defaultFilterPath();
    const int rc = Read(path, m_loaded);
    if (rc != 0)
        LOG_ERROR(kComponent, "Failed to Load Filter. '%s' (%d)", path.toUtf8().constData(), rc);
    return rc;
}

int SessionFilterFile::CreateConfFolder() const
{
    const QString conf = QFileInfo(sessionFilterPath()).path();
    if (QFileInfo::exists(conf))
        return 0;
    LOG_INFO(kComponent, "filter folder path '%s' does not existed, create it", conf.toUtf8().constData());
    // Private data: each missing folder is made 0700, not by the umask.
    QString made;
    // The path is rebuilt from "/", so m_root must be absolute. "/r/data/session/7/conf" is tried
    // as "/r", "/r/data" and so on.
    for (const QString& part : conf.split('/', Qt::SkipEmptyParts)) {
        made += "/" + part;
        // EEXIST is the normal answer for the upper folders, and it also covers another process
        // making the same folder at that moment.
        if (::mkdir(QFile::encodeName(made).constData(), 0700) != 0 && errno != EEXIST) {
            LOG_ERROR(kComponent, "create folder path '%s' failed", conf.toUtf8().constData());
            return kWriteFailed;
        }
    }
    return 0;
}

int SessionFilterFile::Save(const FilterChoices& after)
{
    const QString path = sessionFilterPath();
    FilterChoices before;
    {
        // The Hold lives only in this block, so it is gone before m_loaded is copied or assigned
        // further down.
        const BlackList2::Hold loaded(m_loaded);
        before = ReadChoices(*loaded);
    }
    BlackList2 current;
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
        const int rc = Read(path, current);
        if (rc != 0) {
            LOG_ERROR(kComponent, "Failed to prepare new filter file '%s': it cannot be read again (%d)",
                      path.toUtf8().constData(), rc);
            // The file exists but cannot be parsed now. Going on from m_loaded would overwrite
            // what is there, so the save stops.
            return rc;
        }
    } else {
        current = m_loaded;
    }
    {
        // This Hold too must end before current is written and copied.
        const BlackList2::Hold filter(current);
        if (ApplyChoices(&*filter, before, after) != 0) {
            LOG_ERROR(kComponent, "Failed to prepare new filter file '%s'", path.toUtf8().constData());
            return kWriteFailed;
        }
    }
    if (CreateConfFolder() != 0)
        return kWriteFailed;
    if (current.Write(Utf8(path)) != 0) {
        LOG_ERROR(kComponent, "Failed to prepare new filter file '%s'", path.toUtf8().constData());
        return kWriteFailed;
    }
    // Only a successful write moves the baseline. After a failure m_loaded is unchanged, so a new
    // Save works out the same difference again.
    m_loaded = current;
    return 0;
}
