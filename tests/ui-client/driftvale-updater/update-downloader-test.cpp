/*
 * Drives an UpdateDownloader against a scripted local HTTPS service and checks the signal it ends
 * with and what it leaves on disk. A transfer goes first to a part file beside the save path, and
 * is renamed to that path once its digests match. The fixture sets up the downloader, and both of
 * its signals write one shared outcome that Download() resets, waits for and returns. Stalls, cuts
 * and aborts keep the part for a later try, while wrong content, HTTP errors and failed writes
 * remove it. Each test scripts the service's answers before it starts a download.
 */
#include "ui-client/driftvale-updater/update-downloader.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <fstream>

#include "tests/quilproxy/lib/tinyproxy-runner.h"
#include "tests/support/temp-dir.h"
#include "tests/ui-client/driftvale-updater/updater-fixture.h"

namespace {

using dvtest::RunUntil;
using dvtest::UpdateAnswer;

// Gives lower-case hex, so a test that wants the other case has to convert it itself.
std::string Sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Makes the same bytes on each call, without a random source, so a failure repeats exactly. Each
// byte is the low eight bits of (i * 7919) >> 5: index 0 gives 0, index 1 gives 247, and index 2
// gives 494, which is stored as 238.
std::string Content(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 5);
    return bytes;
}

// Uses lstat, so a symbolic link counts as present even when its target is gone. With stat a
// dangling link left at a path would look like no file.
bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Either signal sets done, but only finished() sets finished. After a success code and text
// therefore still hold their defaults, and a test must look at finished before it reads anything
// into them.
struct DownloadOutcome {
    bool done = false;
    bool finished = false;
    UpdateDownloader::UpdateDownloaderError code = UpdateDownloader::NoError;
    QString text;
};

// Each test gets its own service, folder and downloader, so parts and recorded requests don't
// carry over between tests. Within a test they do, and the resume tests depend on that.
class UpdateDownloaderTest : public ::testing::Test {
protected:
    UpdateDownloaderTest() : save_path(dir.path() + "/dfvl_" + std::to_string(getuid()) + "_updater.sh")
    {
        downloader.setCaFile(dvtest::TestCaFile());
        downloader.setDownloadUrl(QString::fromStdString(service.base() + "/f"));
        downloader.setSavePath(QString::fromStdString(save_path));
        // The expected MD5 is that of content, so a test that serves other bytes fails on the
        // checksum unless it sets a new one.
        downloader.setExpectChecksum(QString::fromStdString(dvtest::Md5(content)));
        // Both handlers write to the fixture's outcome, so only one download of this downloader
        // may be waited for at a time.
        QObject::connect(&downloader, &UpdateDownloader::finished,
                         [this] { outcome.done = outcome.finished = true; });
        QObject::connect(&downloader, &UpdateDownloader::error,
                         [this](UpdateDownloader::UpdateDownloaderError code, const QString& text) {
                             outcome.done = true;
                             outcome.code = code;
                             outcome.text = text;
                         });
    }

    // Clears the last outcome before it starts, since a done left over from an earlier try would
    // end the wait at once. The signals arrive while RunUntil turns the event loop. The result is
    // returned as a copy and also stays in outcome, where tests read the text after checking the
    // code.
    DownloadOutcome Download()
    {
        outcome = DownloadOutcome();
        downloader.download();
        EXPECT_TRUE(RunUntil([this] { return outcome.done; }));
        return outcome;
    }

    // Has to match the name the downloader gives its part file, because tests both plant files
    // here and check that none is left.
    std::string temp() const { return save_path + ".download"; }

    // 3 MiB, or 3145728 bytes, so half of it is 1572864. That leaves room to stop a transfer well
    // after its start and well before its end.
    const std::string content = Content(3 << 20);
    dvtest::TrustedService service;
    // Declared before save_path, which the constructor builds from dir.path(); members are
    // initialised in the order they are declared.
    dvtest::TempDir dir;
    const std::string save_path;
    UpdateDownloader downloader;
    DownloadOutcome outcome;
};

TEST_F(UpdateDownloaderTest, ACheckedFileArrivesAtItsPathAndAStalledOneResumesWhereItStopped)
{
    // The third value lets the answer honour a range request. Without it the service sends the
    // whole body with status 200 whatever range was asked for.
    UpdateAnswer stall{200, content, true};
    stall.stall_after = content.size() / 2;
    // The answers are used in order: the first try meets the stall, the second the complete
    // answer.
    service.Script("/f", {stall, {200, content, true}});
    // Long enough that a slow machine's pause in the first half is no stall.
    downloader.setTimeout(2000);
    // The service goes silent after 1572864 bytes, the 2 s timeout ends the try, and the part
    // keeps exactly the bytes that came. Nothing may be at the save path yet, as the file is
    // unchecked.
    EXPECT_EQ(UpdateDownloader::NetworkError, Download().code);
    EXPECT_EQ(content.substr(0, content.size() / 2), dvtest::ReadFile(temp()));
    EXPECT_FALSE(Exists(save_path));

    ASSERT_TRUE(Download().finished);
    EXPECT_EQ(content, dvtest::ReadFile(save_path));
    EXPECT_FALSE(Exists(temp()));
    const auto requests = service.requestsFor("/f");
    ASSERT_EQ(2u, requests.size());
    // No part existed before the first try, so it must ask for the whole file. The second asks
    // from the length of the part on, here "bytes=1572864-".
    EXPECT_EQ(0u, requests[0].headers.count("range"));
    EXPECT_EQ("bytes=" + std::to_string(content.size() / 2) + "-", requests[1].headers.at("range"));
}

TEST_F(UpdateDownloaderTest, AResumeReadsAgainAPartThatChangedSinceTheLastTry)
{
    // The digests of a try are carried to the next only while the part is
    // the file that try left: here it is replaced by other bytes of the
    // same length, which the resumed file must not be taken with.
    UpdateAnswer stall{200, content, true};
    stall.stall_after = content.size() / 2;
    service.Script("/f", {stall, {200, content, true}});
    downloader.setTimeout(2000);
    ASSERT_EQ(UpdateDownloader::NetworkError, Download().code);
    const std::string other = dir.path() + "/other";
    {
        std::ofstream(other, std::ios::binary) << std::string(content.size() / 2, 'x');
    }
    // Renaming puts a different file at the part's path, instead of new bytes in the old file. Its
    // length is still 1572864, so the length alone doesn't show the change.
    ASSERT_EQ(0, rename(other.c_str(), temp().c_str()));
    // The request still resumes at 1572864, but the digest has to cover the 'x' bytes now on disk,
    // so the whole file fails its check and the part goes.
    EXPECT_EQ("File checksum not matched", Download().text);
    EXPECT_EQ("bytes=" + std::to_string(content.size() / 2) + "-",
              service.requestsFor("/f")[1].headers.at("range"));
    EXPECT_FALSE(Exists(save_path));
    EXPECT_FALSE(Exists(temp()));
}

TEST_F(UpdateDownloaderTest, AWholeFileSentToARangeAddsNothingToThePart)
{
    // A server that ignores the range and breaks off: the part keeps only
    // its own bytes, so the next server to honour the range completes it.
    const size_t half = content.size() / 2;
    {
        std::ofstream(temp(), std::ios::binary) << content.substr(0, half);
    }
    UpdateAnswer whole_cut{200, content};
    // The break comes at 2359296 bytes, past the 1572864 the part holds. Bytes beyond the end of
    // the part have thus arrived, and the part still must not grow.
    whole_cut.cut_after = content.size() / 4 * 3;
    service.Script("/f", {whole_cut, {200, content, true}});
    EXPECT_EQ(UpdateDownloader::NetworkError, Download().code);
    EXPECT_EQ(content.substr(0, half), dvtest::ReadFile(temp()));
    // The second answer honours the range, so the missing half is added to the part and the
    // checksum of the whole holds.
    ASSERT_TRUE(Download().finished) << outcome.text.toStdString();
    EXPECT_EQ(content, dvtest::ReadFile(save_path));
}

TEST_F(UpdateDownloaderTest, AnAbortEndsTheTryAndTheNextResumesWhatItKept)
{
    UpdateAnswer stall{200, content, true};
    stall.stall_after = content.size() / 2;
    service.Script("/f", {stall, {200, content, true}});
    outcome = DownloadOutcome();
    downloader.download();
    // Waits until at least 1 MiB is on disk, so the abort has something to keep. The service
    // stalls at 1.5 MiB, so the transfer can't complete before the abort.
    ASSERT_TRUE(RunUntil([this] {
        struct stat st {};
        return stat(temp().c_str(), &st) == 0 && st.st_size >= (1 << 20);
    }));
    downloader.abort();
    // An abort is reported through the error signal like a failed transfer, so the test waits for
    // it before it reads the part.
    ASSERT_TRUE(RunUntil([this] { return outcome.done; }));
    EXPECT_EQ(UpdateDownloader::NetworkError, outcome.code);
    // How much was kept depends on timing, so the range of the next request is compared with the
    // size found here and not with a fixed number.
    const std::string kept = dvtest::ReadFile(temp());
    EXPECT_EQ(content.substr(0, kept.size()), kept);
    ASSERT_TRUE(Download().finished);
    EXPECT_EQ(content, dvtest::ReadFile(save_path));
    EXPECT_EQ("bytes=" + std::to_string(kept.size()) + "-", service.requestsFor("/f")[1].headers.at("range"));

    // A downloader that goes mid-transfer ends it first.
    unlink(save_path.c_str());
    service.Script("/f", {stall});
    auto doomed = std::make_unique<UpdateDownloader>();
    doomed->setCaFile(dvtest::TestCaFile());
    doomed->setDownloadUrl(QString::fromStdString(service.base() + "/f"));
    doomed->setSavePath(QString::fromStdString(save_path));
    doomed->setExpectChecksum(QString::fromStdString(dvtest::Md5(content)));
    doomed->download();
    // The service's list still holds the two requests made above, so the third is the one from
    // this downloader. Waiting for it makes sure the transfer is under way when the object is
    // destroyed.
    ASSERT_TRUE(RunUntil([this] { return service.requestsFor("/f").size() == 3; }));
    doomed.reset();
    EXPECT_FALSE(Exists(save_path));
}

TEST_F(UpdateDownloaderTest, TheDownloadGoesThroughAnAuthenticatingProxy)
{
    if (!dvtest::TinyproxyInstalled())
        GTEST_SKIP() << "tinyproxy is not installed";
    dvtest::Tinyproxy proxy("dv", "s3cret");
    ASSERT_TRUE(proxy.Ready());
    struct Case {
        const char* what;
        QNetworkProxy proxy;
        bool finished;
    } cases[] = {
        {"wrong password", QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port(), "dv", "wrong"),
         false},
        {"nothing listening", QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", dvtest::FreePort()),
         false},
        {"right password", QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port(), "dv", "s3cret"),
         true},
    };
    for (const Case& c : cases) {
        // Scripted anew in each round, so that the answer is there whichever of the rounds gets
        // through.
        service.Script("/f", {{200, content, true}});
        downloader.setProxy(c.proxy);
        const DownloadOutcome got = Download();
        EXPECT_EQ(c.finished, got.finished) << c.what;
        // A refused password and a port where nobody listens both have to be told apart from a
        // failure of the server itself.
        if (!c.finished) {
            EXPECT_EQ(UpdateDownloader::ProxyError, got.code) << c.what;
        }
    }
    EXPECT_EQ(content, dvtest::ReadFile(save_path));
    // Counts over all three rounds: only the one with the right password may reach the service, so
    // a failed proxy is not bypassed.
    EXPECT_EQ(1u, service.requestsFor("/f").size());
}

TEST_F(UpdateDownloaderTest, FailedTransfersRemoveTheTemporaryFile)
{
    UpdateAnswer broken{200, content};
    broken.broken_chunks = true;
    UpdateAnswer redirect{302, "moved"};
    // The redirect is not followed: the 302 itself ends the try as an HttpError.
    redirect.location = "http://127.0.0.1:1/f";
    // "Range ignored" serves the right bytes and still fails: a whole body adds nothing to the
    // 1000 byte part, so the part doesn't match the checksum.
    struct Case {
        const char* what;
        UpdateAnswer answer;
        UpdateDownloader::UpdateDownloaderError code;
    } cases[] = {
        {"404", {404, "gone"}, UpdateDownloader::HttpError},
        {"500", {500, "oops"}, UpdateDownloader::HttpError},
        {"wrong content", {200, content + "x"}, UpdateDownloader::SysError},
        {"Range ignored", {200, content}, UpdateDownloader::SysError},
        // Qt ends the body at the chunk size it cannot read.
        {"broken chunks", broken, UpdateDownloader::SysError},
        {"redirect", redirect, UpdateDownloader::HttpError},
    };
    for (const Case& c : cases) {
        // A part is already there, so every try asks for a range.
        {
            // Written again each round, because the round before must have removed it. The inner
            // block closes the stream, so the bytes are on disk before the download starts.
            std::ofstream(temp(), std::ios::binary) << content.substr(0, 1000);
        }
        service.Script("/f", {c.answer});
        const DownloadOutcome got = Download();
        EXPECT_EQ(c.code, got.code) << c.what << ": " << got.text.toStdString();
        EXPECT_FALSE(Exists(temp())) << c.what;
        EXPECT_FALSE(Exists(save_path)) << c.what;
    }
    // Past the end of the file.
    {
        // The part is 3145732 bytes long, four more than the file, so the range asked for starts
        // beyond its end and the service can't satisfy it.
        std::ofstream(temp(), std::ios::binary) << content << "more";
    }
    service.Script("/f", {{200, content, true}});
    EXPECT_EQ(UpdateDownloader::HttpError, Download().code);
    EXPECT_FALSE(Exists(temp()));
}

TEST_F(UpdateDownloaderTest, AWriteThatFailsHalfwayRemovesTheTemporaryFile)
{
    // The disk fills up at 1 MiB of the 3: the process's file size limit
    // makes the writes past it fail as a full disk does.
    service.Script("/f", {{200, content, true}});
    struct rlimit before {};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
    // Going over the file size limit raises SIGXFSZ, whose default action ends the process. When
    // it is ignored the write returns an error, which is what the downloader has to handle.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = before;
    // Lowers only the soft limit, to 1048576 bytes. The hard limit stays, so the process may raise
    // the soft one again without privileges.
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    const DownloadOutcome got = Download();
    // Limit and handler are process-wide, so both are put back before the checks and before other
    // tests write files.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(UpdateDownloader::SysError, got.code);
    EXPECT_EQ("Fail to write temp file", got.text);
    EXPECT_FALSE(Exists(temp()));
    EXPECT_FALSE(Exists(save_path));
}

TEST_F(UpdateDownloaderTest, TheDigestsDecide)
{
    service.Script("/f", {{200, content, true}});
    // An empty MD5 never matches, while an empty SHA-256 leaves the decision to the MD5 alone.
    // When both are given both must hold, in either letter case, and a malformed one such as "abc"
    // is a mismatch, not an absent value.
    struct Case {
        std::string md5;
        std::string sha256;
        bool matches;
    } cases[] = {
        {"", "", false},
        {QString::fromStdString(dvtest::Md5(content)).toUpper().toStdString(), "", true},
        {dvtest::Md5(content), Sha256(content), true},
        {dvtest::Md5(content), QString::fromStdString(Sha256(content)).toUpper().toStdString(), true},
        {dvtest::Md5(content), Sha256(content + "x"), false},
        {dvtest::Md5(content), "abc", false},
        {dvtest::Md5(content + "x"), Sha256(content), false},
    };
    for (const Case& c : cases) {
        downloader.setExpectChecksum(QString::fromStdString(c.md5));
        downloader.setExpectSha256(QString::fromStdString(c.sha256));
        const DownloadOutcome got = Download();
        EXPECT_EQ(c.matches, got.finished) << c.md5 << " " << c.sha256;
        if (!c.matches) {
            EXPECT_EQ("File checksum not matched", got.text);
        }
        EXPECT_FALSE(Exists(temp()));
        // The static check must agree with the download. After a round that failed there is no
        // file at save_path, which also counts as no match.
        EXPECT_EQ(c.matches, UpdateDownloader::isChecksumMatched(QString::fromStdString(save_path),
                                                                 QString::fromStdString(c.md5),
                                                                 QString::fromStdString(c.sha256)));
        // Removes the file of this round, so that the next one is judged by its own download.
        unlink(save_path.c_str());
    }
}

TEST_F(UpdateDownloaderTest, OnlyVerifiedHttpsIsFetched)
{
    dvtest::UpdateService plain;
    plain.Script("/f", {{200, content}});
    const auto& certs = dvtest::TestCertificates::Get();
    dvtest::UpdateService self_signed(certs.selfCert(), certs.selfKey());
    dvtest::UpdateService elsewhere(certs.elsewhereCert(), certs.elsewhereKey());
    // The services present a self-signed certificate and one for elsewhere, next to plain HTTP, a
    // local file and an empty address. One downloader goes through all of them.
    for (const std::string& url : {plain.base() + "/f", std::string("file:///etc/passwd"), std::string(""),
                                   self_signed.base() + "/f", elsewhere.base() + "/f"}) {
        downloader.setDownloadUrl(QString::fromStdString(url));
        EXPECT_FALSE(Download().finished) << url;
        EXPECT_FALSE(Exists(save_path)) << url;
    }
    // Empty lists show that the refusal comes before a request is sent, not after an answer was
    // read.
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(self_signed.requests().empty());
    EXPECT_TRUE(elsewhere.requests().empty());

    // Without a CA file only the system's authorities are trusted, which
    // never signed the test certificate.
    service.Script("/f", {{200, content, true}});
    downloader.setDownloadUrl(QString::fromStdString(service.base() + "/f"));
    downloader.setCaFile(QString());
    EXPECT_FALSE(Download().finished);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(Exists(save_path));
}

TEST_F(UpdateDownloaderTest, ALinkAtAPathIsNeverFollowed)
{
    service.Script("/f", {{200, content, true}});
    const std::string target = dir.path() + "/target";
    {
        std::ofstream(target) << "keep";
    }
    const std::string good = dir.path() + "/good";
    {
        std::ofstream(good, std::ios::binary) << content;
    }

    // A link in the place of the part must make the open fail. If it were followed, the download
    // would be appended to the target, whose "keep" shows it was not touched.
    ASSERT_EQ(0, symlink(target.c_str(), temp().c_str()));
    EXPECT_EQ(UpdateDownloader::SysError, Download().code);
    EXPECT_EQ("fail to open temp file in append mode", outcome.text);
    EXPECT_EQ("keep", dvtest::ReadFile(target));
    // Frees the part's path, so that the next try gets as far as the rename.
    unlink(temp().c_str());

    // Now the transfer and its check succeed and only the last step is refused. The link's target
    // stays as it was and the checked part is removed.
    ASSERT_EQ(0, symlink(target.c_str(), save_path.c_str()));
    EXPECT_EQ("Fail to rename temp file", Download().text);
    EXPECT_EQ("keep", dvtest::ReadFile(target));
    EXPECT_FALSE(Exists(temp()));

    // A link to a matching file is no match either.
    unlink(save_path.c_str());
    ASSERT_EQ(0, symlink(good.c_str(), save_path.c_str()));
    EXPECT_FALSE(UpdateDownloader::isChecksumMatched(QString::fromStdString(save_path),
                                                     QString::fromStdString(dvtest::Md5(content))));
    // The same bytes match when named by their own path, so it is the link that made the check
    // above fail.
    EXPECT_TRUE(UpdateDownloader::isChecksumMatched(QString::fromStdString(good),
                                                    QString::fromStdString(dvtest::Md5(content))));
}

TEST_F(UpdateDownloaderTest, AnotherUsersFileIsNeitherReusedNorWritten)
{
    // The owner has to differ from the user running the test: root gives the file to 65534, others
    // try to give it to root.
    const uid_t other = getuid() == 0 ? 65534 : 0;
    // Returns false where the system doesn't let this user give files away, which usually takes
    // root, and the test is then skipped. The stream is closed before the owner changes.
    const auto foreign = [other](const std::string& path, const std::string& bytes) {
        {
            std::ofstream(path, std::ios::binary) << bytes;
        }
        return chown(path.c_str(), other, other) == 0;
    };
    service.Script("/f", {{200, content, true}});
    if (!foreign(temp(), "theirs"))
        GTEST_SKIP() << "cannot give a file to another user here";
    EXPECT_EQ("fail to open temp file in append mode", Download().text);
    EXPECT_EQ("theirs", dvtest::ReadFile(temp()));
    unlink(temp().c_str());

    ASSERT_TRUE(foreign(save_path, content));
    // The content is right and the owner is not, so the file is no match and the updater would not
    // reuse it.
    EXPECT_FALSE(UpdateDownloader::isChecksumMatched(QString::fromStdString(save_path),
                                                     QString::fromStdString(dvtest::Md5(content))));
    EXPECT_EQ("Fail to rename temp file", Download().text);
    struct stat st {};
    ASSERT_EQ(0, stat(save_path.c_str(), &st));
    // The other user still owns the file, so the rename did not replace it.
    EXPECT_EQ(other, st.st_uid);
    EXPECT_FALSE(Exists(temp()));
}

} // namespace
