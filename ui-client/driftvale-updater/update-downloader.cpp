#include "ui-client/driftvale-updater/update-downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <QFile>
#include <QTimer>

#include "include/mutex.h"
#include "lib/crypto/digest.h"
#include "lib/log/logger.h"
#include "ui-client/driftvale-updater/driftvale-updater-internal.h"
#include "ui-client/driftvale-updater/https-get.h"
#include "ui-client/driftvale-updater/update-reply.h"

using DriftvaleApplication::UniqueFd;

namespace {

constexpr size_t kPiece = 1 << 20;
constexpr off_t kWriteBack = 8 << 20;
// libcurl's largest receive buffer: fewer, larger writes to the file.
constexpr long kReceiveBuffer = 512 << 10;

QByteArray Native(const QString& path)
{
    return QFile::encodeName(path);
}

bool IsOwnRegularFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

// Opens path without following a link; only a regular file of our own
// is kept.
UniqueFd OpenOwnFile(const QString& path, int flags)
{
    UniqueFd fd(::open(Native(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd && (fstat(fd.get(), &st) != 0 || !IsOwnRegularFile(st))) {
        errno = EPERM;
        return UniqueFd();
    }
    return fd;
}

// What stands at path (not followed) is ours to remove or replace: nothing,
// or a regular file of our own.
bool MayReplace(const QString& path)
{
    struct stat st {};
    if (lstat(Native(path).constData(), &st) != 0)
        return errno == ENOENT;
    return IsOwnRegularFile(st);
}

void RemoveOwnFile(const QString& path)
{
    if (MayReplace(path))
        unlink(Native(path).constData());
}

QString Hex(Digest& digest)
{
    uint8_t out[Digest::MAX_SIZE];
    const size_t size = digest.Final(out);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(size)).toHex());
}

constexpr off_t kToTheEnd = std::numeric_limits<off_t>::max();

// Hands take what fd holds from `from` up to until (or its end, for
// kToTheEnd), in pieces the size of piece.
template <typename Take>
bool ReadPieces(int fd, off_t from, off_t until, std::vector<char>& piece, const Take& take)
{
    while (from < until) {
        const auto want =
            static_cast<size_t>(std::min<off_t>(until - from, static_cast<off_t>(piece.size())));
        const ssize_t n = ::pread(fd, piece.data(), want, from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 && until == kToTheEnd;
        take(piece.data(), static_cast<size_t>(n));
        from += n;
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// The MD5, and the SHA-256 when one is expected, of the first size bytes
// of the temporary file, which was last seen as that device, inode and
// modification time.
struct UpdateDownloader::FileDigests {
    explicit FileDigests(bool with_sha256) : sha256_wanted(with_sha256) {}

    void Update(const char* data, size_t n)
    {
        md5.Update(data, n);
        if (sha256_wanted)
            sha256.Update(data, n);
        size += static_cast<off_t>(n);
    }
    // Feeds what fd holds past the bytes digested so far to its end.
    bool UpdateFrom(int fd)
    {
        std::vector<char> piece(kPiece);
        return ReadPieces(fd, size, kToTheEnd, piece,
                          [this](const char* data, size_t n) { Update(data, n); });
    }
    // The file as it stands once the digests have reached its end.
    void Seen(const struct stat& st)
    {
        dev = st.st_dev;
        ino = st.st_ino;
        mtime = st.st_mtim;
    }
    bool Of(const struct stat& st, bool with_sha256) const
    {
        return st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
               st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
               sha256_wanted == with_sha256;
    }
    // True when they are the MD5 expected (never an empty one) and the
    // SHA-256 expected, if any. Starts them over.
    bool Match(const QString& expected_md5, const QString& expected_sha256)
    {
        const QString md5_hex = Hex(md5);
        const QString sha256_hex = Hex(sha256);
        size = 0;
        if (expected_md5.isEmpty() || md5_hex.compare(expected_md5, Qt::CaseInsensitive) != 0)
            return false;
        return expected_sha256.isEmpty() ||
               (sha256_wanted && sha256_hex.compare(expected_sha256, Qt::CaseInsensitive) == 0);
    }

    Digest md5{Digest::MD5};
    Digest sha256{Digest::SHA256};
    const bool sha256_wanted;
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    off_t size = 0;
};

// One try, run on the worker thread: the handle, what the try reports
// once it has ended, and the abort the object's thread may raise.
struct UpdateDownloader::Transfer {
    Transfer(int file, FileDigests& file_digests, std::chrono::milliseconds limit)
        : curl(NewCurlHandle()), fd(file), digests(file_digests), resuming(file_digests.size > 0),
          timeout(limit), file_size(file_digests.size), written(file_size)
    {
        pending.reserve(kReceiveBuffer);
    }

    // Once it returns, the digests have reached the end of the file.
    void Run()
    {
        std::thread md5_follower([this] { FollowFile(digests.md5); });
        std::thread sha256_follower;
        if (digests.sha256_wanted)
            sha256_follower = std::thread([this] { FollowFile(digests.sha256); });
        last_data = std::chrono::steady_clock::now();
        result = curl_easy_perform(curl.get());
        if (!write_failed)
            Flush();
        if (status == 0)
            curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        {
            const MutexLock hold(lock);
            ended = true;
        }
        grown.NotifyAll();
        // The digests catch up meanwhile.
        synced = fsync(fd) == 0;
        if (!synced)
            write_errno = errno;
        md5_follower.join();
        if (sha256_follower.joinable())
            sha256_follower.join();
        digests.size = file_size;
    }

    // Each digest reads back what has been written (from the page cache)
    // on a thread of its own: taking them between two receives would hold
    // the transfer up by as long as they take, MD5 alone a third of the
    // transfer's time.
    void FollowFile(Digest& digest)
    {
        std::vector<char> piece(kPiece);
        for (off_t at = digests.size;;) {
            off_t until = 0;
            bool last = false;
            {
                const MutexLock hold(lock);
                grown.Wait(lock, [this, at]() REQUIRES(lock) { return ended || written > at; });
                until = written;
                last = ended;
            }
            if (!ReadPieces(fd, at, until, piece,
                            [&digest](const char* data, size_t n) { digest.Update(data, n); })) {
                const MutexLock hold(lock);
                read_errno = errno;
                read_failed = true;
                return;
            }
            at = until;
            if (last)
                return;
        }
    }

    // The body goes to the file as it comes.
    static size_t WriteBody(char* data, size_t, size_t n, void* context)
    {
        auto& t = *static_cast<Transfer*>(context);
        if (t.body == Body::Unseen) {
            curl_easy_getinfo(t.curl.get(), CURLINFO_RESPONSE_CODE, &t.status);
            if (t.status == (t.resuming ? 206 : 200))
                t.body = Body::File;
            else if (t.status >= 200 && t.status <= 299)
                t.body = Body::OtherPart;
            else
                t.body = Body::Ignored;
        }
        // Neither an error's body nor another part than the one asked for
        // (a whole file sent to a range) is added to the part.
        if (t.body != Body::File)
            return n;
        // A receive brings one TLS record (16 KiB): they are gathered into
        // larger writes, each of which wakes the digests once.
        if (t.pending.size() + n > t.pending.capacity() && !t.Flush())
            return 0;
        t.pending.insert(t.pending.end(), data, data + n);
        return n;
    }

    bool Flush()
    {
        if (pending.empty())
            return true;
        const bool ok = WriteAll(fd, pending.data(), pending.size());
        if (!ok) {
            write_errno = errno;
            write_failed = true;
            return false;
        }
        const off_t written_before = file_size;
        file_size += static_cast<off_t>(pending.size());
        pending.clear();
        {
            const MutexLock hold(lock);
            written = file_size;
        }
        grown.NotifyAll();
        // The disk is set writing what has arrived as it goes, so that the
        // fsync at the end finds little left to wait for.
        const off_t block = file_size / kWriteBack;
        if (block != written_before / kWriteBack)
            sync_file_range(fd, (block - 1) * kWriteBack, kWriteBack, SYNC_FILE_RANGE_WRITE);
        return true;
    }

    // Ends the try on an abort, and once nothing has come for the time
    // limit (counted from the start, as connecting falls under it too).
    static int Watch(void* context, curl_off_t, curl_off_t now_bytes, curl_off_t, curl_off_t)
    {
        auto& t = *static_cast<Transfer*>(context);
        const auto now = std::chrono::steady_clock::now();
        if (now_bytes != t.last_bytes) {
            t.last_bytes = now_bytes;
            t.last_data = now;
        } else if (now - t.last_data > t.timeout) {
            t.timed_out = true;
        }
        return t.aborting || t.timed_out ? 1 : 0;
    }

    // A body whose framing is broken is no file, whatever came before.
    bool IsMalformed() const
    {
        return result == CURLE_BAD_CONTENT_ENCODING ||
               (result == CURLE_RECV_ERROR && std::strstr(error_text, "chunked-encoding") != nullptr);
    }

    // What the body is: the part asked for, another part of the file
    // (a 200 to a range, a 206 to none) or an HTTP error's.
    enum class Body { Unseen, File, OtherPart, Ignored };

    const CurlHandle curl;
    const int fd;
    // The followers' alone until Run returns.
    FileDigests& digests;
    const bool resuming;
    const std::chrono::milliseconds timeout;
    // The writer's: what has come and is not yet written, and the count
    // of the file's bytes.
    std::vector<char> pending;
    off_t file_size;
    Mutex lock;
    CondVar grown;
    off_t written GUARDED_BY(lock);
    bool ended GUARDED_BY(lock) = false;
    bool read_failed GUARDED_BY(lock) = false;
    int read_errno GUARDED_BY(lock) = 0;
    std::atomic<bool> aborting{false};
    std::chrono::steady_clock::time_point last_data;
    curl_off_t last_bytes = 0;
    Body body = Body::Unseen;
    CURLcode result = CURLE_OK;
    long status = 0;
    bool timed_out = false;
    bool write_failed = false;
    bool synced = false;
    // Of the failed write or fsync.
    int write_errno = 0;
    char error_text[CURL_ERROR_SIZE] = {};
};

UpdateDownloader::UpdateDownloader(QObject* parent) : QObject(parent) {}

UpdateDownloader::~UpdateDownloader()
{
    reset();
}

bool UpdateDownloader::openDownloadFile()
{
    const QByteArray path = Native(tempPath());
    struct stat st {};
    const bool exists = lstat(path.constData(), &st) == 0;
    download_file =
        exists ? OpenOwnFile(tempPath(), O_RDWR | O_APPEND)
               : UniqueFd(::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (download_file)
        return digestDownloadFile();
    const char* mode = exists ? "append" : "write only";
    LOG_ERROR(kLog, "Fail to open temp file '%s' in %s mode. (reason: %s)", path.constData(), mode,
              strerror(errno));
    fail(SysError, QString("fail to open temp file in %1 mode").arg(mode), false);
    return false;
}

bool UpdateDownloader::digestDownloadFile()
{
    const bool with_sha256 = !expect_sha256.isEmpty();
    struct stat st {};
    if (fstat(download_file.get(), &st) == 0 && digests && digests->Of(st, with_sha256))
        return true;
    // Not what the last try left: its bytes are read again.
    digests = std::make_unique<FileDigests>(with_sha256);
    digests->Seen(st);
    if (digests->UpdateFrom(download_file.get()))
        return true;
    LOG_ERROR(kLog, "Fail to read temp file '%s'. (reason: %s)", Native(tempPath()).constData(),
              strerror(errno));
    fail(SysError, "Fail to read temp file", true);
    return false;
}

void UpdateDownloader::download()
{
    if (transfer) {
        LOG_ERROR(kLog, "A download of '%s' is still running.", download_url.toUtf8().constData());
        return;
    }
    // What is fetched here is run next: never over a connection nobody
    // verified.
    if (!IsHttpsUrl(download_url)) {
        LOG_ERROR(kLog, "Refused to download '%s': only https addresses are used.",
                  download_url.toUtf8().constData());
        QTimer::singleShot(0, this,
                           [this] { emit error(UnknownError, "Download failed since unknown error"); });
        return;
    }
    if (!openDownloadFile())
        return;
    transfer = std::make_unique<Transfer>(download_file.get(), *digests, std::chrono::milliseconds(timeout));
    CURL* curl = transfer->curl.get();
    if (curl == nullptr) {
        LOG_ERROR(kLog, "Fail to set up a download.");
        transfer.reset();
        download_file.reset();
        QTimer::singleShot(0, this,
                           [this] { emit error(UnknownError, "Download failed since unknown error"); });
        return;
    }
    SetUpHttpsGet(curl, download_url, ca_file, proxy, timeout, transfer->error_text);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::Watch);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer.get());
    if (transfer->resuming) {
        LOG_DEBUG(kLog, "Resume download start from byte: %lld.", static_cast<long long>(digests->size));
        // A range rather than libcurl's resume, whose own check would take
        // a whole body sent instead for a network error.
        curl_easy_setopt(curl, CURLOPT_RANGE,
                         (QByteArray::number(static_cast<qlonglong>(digests->size)) + "-").constData());
    }
    worker = std::thread([this, run = transfer.get()] {
        run->Run();
        QMetaObject::invokeMethod(this, "transferEnded", Qt::QueuedConnection);
    });
}

void UpdateDownloader::transferEnded()
{
    worker.join();
    const std::unique_ptr<Transfer> t = std::move(transfer);
    struct stat st {};
    if (fstat(download_file.get(), &st) == 0)
        digests->Seen(st);
    download_file.reset();
    bool read_failed = false;
    int read_errno = 0;
    {
        const MutexLock hold(t->lock);
        read_failed = t->read_failed;
        read_errno = t->read_errno;
    }
    if (read_failed) {
        LOG_ERROR(kLog, "Fail to read temp file '%s'. (reason: %s)", Native(tempPath()).constData(),
                  strerror(read_errno));
        fail(SysError, "Fail to read temp file", true);
        return;
    }
    if (t->write_failed || !t->synced) {
        LOG_ERROR(kLog, "Fail to write temp file '%s'. (reason: %s)", Native(tempPath()).constData(),
                  strerror(t->write_errno));
        fail(SysError, "Fail to write temp file", true);
        return;
    }
    const int code = static_cast<int>(t->result);
    const char* reason = t->timed_out               ? "timeout"
                         : t->error_text[0] != '\0' ? t->error_text
                                                    : curl_easy_strerror(t->result);
    if (t->status != 0 && (t->status < 200 || t->status > 299)) {
        // A redirect is never followed: it fails as an HTTP error too,
        // rather than as the file.
        LOG_ERROR(kLog, "Fail to download file. (code: %d, reason: HTTP error. %s, HTTP status code: %ld)",
                  code, reason, t->status);
        fail(HttpError, "Download failed since http error", true);
    } else if (t->IsMalformed()) {
        LOG_ERROR(kLog, "Fail to download file. (code: %d, reason: malformed body. %s)", code, reason);
        fail(SysError, "File checksum not matched", true);
    } else if (t->result != CURLE_OK && proxy.type() == QNetworkProxy::HttpProxy) {
        LOG_ERROR(kLog, "Fail to download file. (code: %d, reason: proxy error. %s)", code, reason);
        fail(ProxyError, "Download failed since proxy error", false);
    } else if (t->result != CURLE_OK) {
        LOG_ERROR(kLog, "Fail to download file. (code: %d, reason: network error. %s)", code, reason);
        fail(NetworkError, "Download failed since network error", false);
    } else if (t->body == Transfer::Body::OtherPart) {
        LOG_ERROR(kLog, "Fail to download file. (reason: HTTP status code %ld to a request %s a range)",
                  t->status, t->resuming ? "with" : "without");
        fail(SysError, "File checksum not matched", true);
    } else if (!digests->Match(expect_checksum, expect_sha256)) {
        LOG_ERROR(kLog, "Fail to download file. (reason: checksum not matched)");
        fail(SysError, "File checksum not matched", true);
    } else if (!MayReplace(save_path) ||
               rename(Native(tempPath()).constData(), Native(save_path).constData()) != 0) {
        // rename() replaces what stands at save_path without following it,
        // so only another user's file or a link there needs refusing first.
        LOG_ERROR(kLog, "Fail to rename temp file to path '%s'.", Native(save_path).constData());
        fail(SysError, "Fail to rename temp file", true);
    } else {
        reset();
        emit finished();
    }
}

void UpdateDownloader::fail(UpdateDownloaderError code, const QString& text, bool remove_temp)
{
    if (remove_temp)
        RemoveOwnFile(tempPath());
    reset();
    emit error(code, text);
}

void UpdateDownloader::reset()
{
    if (transfer) {
        transfer->aborting = true;
        worker.join();
        transfer.reset();
    }
    download_file.reset();
}

void UpdateDownloader::abort()
{
    if (transfer) {
        LOG_DEBUG(kLog, "Abort request.");
        transfer->aborting = true;
    }
}

bool UpdateDownloader::isChecksumMatched(const QString& path, const QString& expected, const QString& sha256)
{
    if (expected.isEmpty())
        return false;
    const UniqueFd fd = OpenOwnFile(path, O_RDONLY);
    if (!fd) {
        LOG_ERROR(kLog, "Failed to open file for '%s'.", Native(path).constData());
        return false;
    }
    FileDigests file(!sha256.isEmpty());
    return file.UpdateFrom(fd.get()) && file.Match(expected, sha256);
}
