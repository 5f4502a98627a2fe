#pragma once

#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <memory>
#include <thread>

#include "libquilcat/lib/io/unique-fd.h"

// Fetches one file over verified HTTPS into save_path + TEMP_EXT, resumes
// a transfer that stopped from the bytes already there, gives up on one
// that falls silent (a lost network shows as that silence), and moves the
// file to save_path only once it matches the expected digests. The
// transfer runs on a thread of its own, which writes the body straight to
// the file; the signals come on the object's thread once that thread has
// ended. The digests follow the file as it is written, and are carried
// over to the try that resumes, so that a large file is not read back
// whole once it is there. The download folder may be shared with other
// users: every file it opens, checks, removes or renames there is a
// regular file of our own, reached without following a link.
class UpdateDownloader : public QObject {
    Q_OBJECT

public:
    enum UpdateDownloaderError {
        NoError = 0,
        NetworkError,
        ProxyError,
        HttpError,
        AppError,
        SysError,
        UnknownError
    };
    Q_ENUM(UpdateDownloaderError)

    static constexpr int DEFAULT_TIMEOUT = 120000;
    static constexpr const char* TEMP_EXT = ".download";

    explicit UpdateDownloader(QObject* parent = nullptr);
    ~UpdateDownloader() override;

    void setDownloadUrl(const QString& url) { download_url = url; }
    QString getDownloadUrl() const { return download_url; }
    void setSavePath(const QString& path) { save_path = path; }
    QString getSavePath() const { return save_path; }
    void setExpectChecksum(const QString& md5) { expect_checksum = md5; }
    QString getExpectChecksum() const { return expect_checksum; }
    // Empty when the reply gave none.
    void setExpectSha256(const QString& sha256) { expect_sha256 = sha256; }
    QString getExpectSha256() const { return expect_sha256; }
    void setTimeout(int ms) { timeout = ms; }
    int getTimeout() const { return timeout; }
    // Only an HTTP proxy is used; NoProxy goes direct, whatever the
    // environment says.
    void setProxy(const QNetworkProxy& value) { proxy = value; }
    // The authorities of this PEM file are trusted besides the system's;
    // only the system's when empty. The peer and its host name are always
    // verified.
    void setCaFile(const QString& path) { ca_file = path; }

    void download();

    // True when the file at path, a regular file of our own, has the MD5
    // expected (never when that is empty) and, when sha256 is not empty,
    // that SHA-256 too. The file is read in pieces.
    static bool isChecksumMatched(const QString& path, const QString& expected,
                                  const QString& sha256 = QString());

public slots:
    void abort();

signals:
    void finished();
    void error(UpdateDownloader::UpdateDownloaderError code, const QString& text);

private:
    struct FileDigests;
    struct Transfer;
    bool openDownloadFile();
    bool digestDownloadFile();
    // Called queued, by name, from the thread that ends: the call is then
    // made wholly inside Qt, with nothing of ours handed across.
    Q_INVOKABLE void transferEnded();
    void fail(UpdateDownloaderError code, const QString& text, bool remove_temp);
    void reset();
    QString tempPath() const { return save_path + TEMP_EXT; }

    QString download_url;
    QString save_path;
    DriftvaleApplication::UniqueFd download_file;
    QString expect_checksum;
    QString expect_sha256;
    int timeout = DEFAULT_TIMEOUT;
    QNetworkProxy proxy{QNetworkProxy::NoProxy};
    QString ca_file;
    // Of the temporary file's bytes so far. While a transfer runs, it and
    // download_file belong to its thread; they come back when it is joined.
    std::unique_ptr<FileDigests> digests;
    std::unique_ptr<Transfer> transfer;
    std::thread worker;
};
