#include "ui-client/driftvale-updater/update-downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "lib/crypto/digest.h"
#include "lib/log/logger.h"
#include "ui-client/driftvale-updater/update-reply.h"

using DriftvaleApplication::UniqueFd;

namespace {

constexpr const char* kLog = "driftvale_updater";
constexpr size_t kPiece = 1 << 20;
constexpr off_t kWriteBack = 8 << 20;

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
    // Feeds what fd holds from where it stands to its end, in pieces.
    bool UpdateFrom(int fd)
    {
        std::vector<char> piece(kPiece);
        for (;;) {
            const ssize_t n = ::read(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0;
            Update(piece.data(), static_cast<size_t>(n));
        }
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

UpdateDownloader::UpdateDownloader(QObject* parent)
    : QObject(parent), manager(new QNetworkAccessManager(this)), timer(new QTimer(this)),
      tls(QSslConfiguration::defaultConfiguration())
{
    manager->setProxy(QNetworkProxy::NoProxy);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &UpdateDownloader::queryTimeout);
}

UpdateDownloader::~UpdateDownloader()
{
    reset();
}

void UpdateDownloader::setProxy(const QNetworkProxy& proxy)
{
    manager->setProxy(proxy);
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
    write_failed = false;
    QNetworkRequest request(QUrl(download_url, QUrl::TolerantMode));
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (digests->size > 0) {
        LOG_DEBUG(kLog, "Resume download start from byte: %lld.", static_cast<long long>(digests->size));
        request.setRawHeader("Range",
                             "bytes=" + QByteArray::number(static_cast<qlonglong>(digests->size)) + "-");
    }
    timer->start(timeout);
    reply = manager->get(request);
    // Qt buffers what the network brings without a bound by default: a
    // fast server would hold most of the file in memory before it reaches
    // the disk.
    reply->setReadBufferSize(static_cast<qint64>(kPiece));
    connect(reply, &QNetworkReply::readyRead, this, &UpdateDownloader::readyRead);
    connect(reply, &QNetworkReply::finished, this, &UpdateDownloader::downloadFinished);
}

void UpdateDownloader::readyRead()
{
    timer->start(timeout);
    // What has arrived is small (a few TLS records): it is taken whole.
    const QByteArray bytes = reply->readAll();
    if (write_failed)
        return;
    if (!WriteAll(download_file.get(), bytes.constData(), static_cast<size_t>(bytes.size()))) {
        LOG_ERROR(kLog, "Fail to write temp file '%s'. (reason: %s)", Native(tempPath()).constData(),
                  strerror(errno));
        write_failed = true;
        reply->abort();
        return;
    }
    const off_t written_before = digests->size;
    digests->Update(bytes.constData(), static_cast<size_t>(bytes.size()));
    // The disk is set writing what has arrived as it goes, so that the
    // fsync at the end finds little left to wait for.
    const off_t block = digests->size / kWriteBack;
    if (block != written_before / kWriteBack)
        sync_file_range(download_file.get(), (block - 1) * kWriteBack, kWriteBack, SYNC_FILE_RANGE_WRITE);
}

void UpdateDownloader::downloadFinished()
{
    timer->stop();
    if (!write_failed && reply->isOpen())
        readyRead();
    const bool synced = fsync(download_file.get()) == 0;
    struct stat st {};
    if (fstat(download_file.get(), &st) == 0)
        digests->Seen(st);
    download_file.reset();
    if (write_failed || !synced) {
        fail(SysError, "Fail to write temp file", true);
        return;
    }
    const int e = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray reason = reply->errorString().toUtf8();
    if (e != QNetworkReply::NoError || (status != 0 && (status < 200 || status > 299))) {
        // A status outside 2xx without an error (a redirect, which is never
        // followed) fails as an HTTP error too, rather than as the file.
        const int error_class = e == QNetworkReply::NoError ? 2 : e / 100;
        if (error_class == 0 && manager->proxy().type() == QNetworkProxy::NoProxy) {
            LOG_ERROR(kLog, "Fail to download file. (code: %d, reason: network error. %s)", e,
                      reason.constData());
            fail(NetworkError, "Download failed since network error", false);
        } else if (error_class <= 1) {
            LOG_ERROR(kLog, "Fail to download file. (code: %d, reason: proxy error. %s)", e,
                      reason.constData());
            fail(ProxyError, "Download failed since proxy error", false);
        } else if (error_class == 2 || status != 0) {
            LOG_ERROR(kLog, "Fail to download file. (code: %d, reason: HTTP error. %s, HTTP status code: %d)",
                      e, reason.constData(), status);
            fail(HttpError, "Download failed since http error", true);
        } else {
            LOG_ERROR(kLog, "Fail to download file. (code: %d, reason: unkonwn error. %s)", e,
                      reason.constData());
            fail(UnknownError, "Download failed since unknown error", true);
        }
        return;
    }
    if (!digests->Match(expect_checksum, expect_sha256)) {
        LOG_ERROR(kLog, "Fail to download file. (reason: checksum not matched)");
        fail(SysError, "File checksum not matched", true);
        return;
    }
    // rename() replaces what stands at save_path without following it, so
    // only another user's file or a link there needs refusing first.
    if (!MayReplace(save_path) ||
        rename(Native(tempPath()).constData(), Native(save_path).constData()) != 0) {
        LOG_ERROR(kLog, "Fail to rename temp file to path '%s'.", Native(save_path).constData());
        fail(SysError, "Fail to rename temp file", true);
        return;
    }
    reset();
    emit finished();
}

void UpdateDownloader::fail(UpdateDownloaderError code, const QString& text, bool remove_temp)
{
    if (remove_temp)
        RemoveOwnFile(tempPath());
    reset();
    emit error(code, text);
}

void UpdateDownloader::discard()
{
    RemoveOwnFile(tempPath());
    digests.reset();
}

void UpdateDownloader::reset()
{
    if (reply != nullptr) {
        reply->disconnect(this);
        reply->deleteLater();
        reply = nullptr;
    }
    download_file.reset();
}

void UpdateDownloader::queryTimeout()
{
    LOG_ERROR(kLog, "Fail to download file '%s'. (reason: timeout)", download_url.toUtf8().constData());
    abort();
}

void UpdateDownloader::abort()
{
    if (reply != nullptr) {
        LOG_DEBUG(kLog, "Abort request.");
        reply->abort();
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
