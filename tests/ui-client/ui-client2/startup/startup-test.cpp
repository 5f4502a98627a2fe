/*
 * Checks what a desktop client does around its start: it gathers certificates, links itself into
 * the session's autostart, prepares and repairs its data, ends an old daemon and makes sure of
 * being alone on its root. The file tests work in temporary folders, handed over as an argument,
 * through HOME and the system-wide folder, or as the install root. Those last three settings
 * belong to the whole process, so the fixtures set them before a test and change them back after
 * it. Return codes are checked together with the files left on disk, since several of these calls
 * must leave the old state in place when they fail.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSslCertificate>
#include <QSysInfo>

#include <gtest/gtest.h>

#include "client/emblem/emblem-messages.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "testclient/daemon-child.h"
#include "tests/support/extension-recorder.h"
#include "tests/support/log-capture.h"
#include "tests/support/private-mounts.h"
#include "tests/support/qt-application.h"
#include "tests/support/slow-peer.h"
#include "tests/support/small-file-system.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/daemon/daemon-manager.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/startup/certificate-loader.h"
#include "ui-client/ui-client2/startup/client-startup.h"
#include "ui-client/ui-client2/startup/single-instance.h"

namespace {

using dvtest::ModeOf;

using namespace std::chrono_literals;

// Before any thread: the full file system below is this process's only.
const bool kPrivateMounts = dvtest::EnterPrivateMounts();

// A self-signed authority whose validity ends at not_after.
QSslCertificate Authority(const std::string& name, const QDateTime& not_after)
{
    // A fresh key for each call, so two authorities made with the same name are still different
    // certificates.
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* cert = X509_new();
    // X.509 counts versions from zero: 2 stands for version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The start lies 400 days back, well before the earliest end used here, two days ago, so even
    // the expired authority has a validity that begins before it ends.
    X509_gmtime_adj(X509_getm_notBefore(cert), -400 * 86400L);
    // The end goes in as seconds since the epoch, so the local time zone of not_after does not
    // shift it; a fraction of a second is lost.
    ASN1_TIME_set(X509_getm_notAfter(cert), time_t(not_after.toSecsSinceEpoch()));
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // Subject and issuer are the same name, which together with signing by its own key makes the
    // certificate self-signed.
    X509_set_issuer_name(cert, subject);
    X509_set_pubkey(cert, key);
    // Signing has to come last: the signature covers the fields set above, and a later change to
    // one of them would no longer match it.
    X509_sign(cert, key, EVP_sha256());
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, cert);
    char* data = nullptr;
    // The data pointer leads into the BIO's own buffer, which has no terminating null. The length
    // is therefore passed on, and QByteArray makes its copy before BIO_free releases the buffer.
    const long n = BIO_get_mem_data(out, &data);
    QSslCertificate result(QByteArray(data, int(n)));
    BIO_free(out);
    X509_free(cert);
    EVP_PKEY_free(key);
    return result;
}

// Gives the text a bundle must have: the PEM blocks in list order with nothing between them, and
// an empty string for no certificates.
std::string Pem(const QList<QSslCertificate>& certs)
{
    std::string pem;
    for (const QSslCertificate& cert : certs)
        pem += cert.toPem().toStdString();
    return pem;
}

// Expiry is judged by the day and not by the hour. With now at 12:00, the authority that ended at
// 09:00 today is still written, while the one that ended two days ago is left out. Comparing the
// whole file also fixes the order, which is that of the list passed in.
TEST(CertificateLoaderTest, OnlyAuthoritiesExpiredOnAnEarlierDayAreLeftOut)
{
    dvtest::TempDir dir;
    // Noon, so that hours either side stay on the same day.
    const QDateTime now(QDate::currentDate(), QTime(12, 0));
    const QSslCertificate earlier_day = Authority("earlier day", now.addDays(-2));
    const QSslCertificate earlier_today = Authority("earlier today", now.addSecs(-3 * 3600));
    const QSslCertificate later_today = Authority("later today", now.addSecs(3 * 3600));
    const QSslCertificate next_year = Authority("next year", now.addDays(365));

    CertificateLoader loader(QString::fromStdString(dir / "certs.pem"));
    EXPECT_EQ(loader.syncFrom({earlier_day, earlier_today, later_today, next_year}, now), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "certs.pem"), Pem({earlier_today, later_today, next_year}));

    // Rebuilt, not appended to: a second run gives the same file, and an
    // authority the system dropped is gone.
    EXPECT_EQ(loader.syncFrom({earlier_day, earlier_today, later_today, next_year}, now), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "certs.pem"), Pem({earlier_today, later_today, next_year}));
    EXPECT_EQ(loader.syncFrom({next_year}, now), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "certs.pem"), Pem({next_year}));
    // An empty list is not an error: it returns 0 and the bundle of the run before is emptied.
    EXPECT_EQ(loader.syncFrom({}, now), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "certs.pem"), "");
}

// Which authorities a machine has is not known here, so the test checks just two things that hold
// anywhere: at least one is written, and none of them expired on an earlier local day.
TEST(CertificateLoaderTest, TheSystemsAuthoritiesAreWritten)
{
    dvtest::TempDir dir;
    CertificateLoader loader(QString::fromStdString(dir / "certs.pem"));
    ASSERT_EQ(loader.syncNow(), 0);
    const QList<QSslCertificate> written =
        QSslCertificate::fromPath(QString::fromStdString(dir / "certs.pem"));
    EXPECT_FALSE(written.isEmpty());
    // daysTo is negative for a day before today and 0 for today, so an authority that ends today
    // passes.
    for (const QSslCertificate& cert : written)
        EXPECT_GE(QDate::currentDate().daysTo(cert.expiryDate().toLocalTime().date()), 0);
}

TEST(CertificateLoaderTest, AFailedWriteKeepsTheOldBundle)
{
    dvtest::TempDir dir;
    dvtest::SmallFileSystem small(dir / "fs");
    // Without a small file system mounted here, the loop below would write into the disk that
    // holds the temporary folder, so the test must not go on.
    if (!kPrivateMounts || !small.mounted())
        GTEST_SKIP() << "no file system of our own here";
    const QDateTime now = QDateTime::currentDateTime();
    const QSslCertificate kept = Authority("kept", now.addDays(30));
    CertificateLoader loader(QString::fromStdString(dir / "fs/certs.pem"));
    ASSERT_EQ(loader.syncFrom({kept}, now), 0);

    // Fill the file system, leaving no room for a new bundle.
    FILE* filler = fopen((dir / "fs/filler").c_str(), "w");
    ASSERT_NE(filler, nullptr);
    // Flushing after each 4096-byte block brings a full disk to light at once instead of leaving
    // the data in the stdio buffer. The first short write or failed flush is the expected way out
    // of the loop.
    const std::string block(4096, 'x');
    while (fwrite(block.data(), 1, block.size(), filler) == block.size() && fflush(filler) == 0) {
    }
    fclose(filler);
    QList<QSslCertificate> many;
    for (int i = 0; i < 40; ++i)
        many.append(kept);
    // Forty certificates need far more room than any rest left in the last block, so this write
    // has to fail. The old bundle could not survive if it were overwritten in place, and the
    // folder listing shows that no half-written file stays behind either.
    EXPECT_LT(loader.syncFrom(many, now), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "fs/certs.pem"), Pem({kept}));
    EXPECT_EQ(dvtest::FolderNames(dir / "fs"), (std::vector<std::string>{"certs.pem", "filler"}));
}

// HOME (the desktop's autostart folder) and the system-wide folder inside
// a temporary one.
class StartAtLoginTest : public ::testing::Test {
protected:
    // getenv returns null when HOME is not set, and a std::string must not be made from null,
    // hence the check. The old value has to be copied before setenv, which may invalidate the
    // pointer.
    void SetUp() override
    {
        const char* home = getenv("HOME");
        m_old_home = home ? home : "";
        setenv("HOME", (m_dir / "home").c_str(), 1);
        std::filesystem::create_directories(m_dir / "home");
        std::filesystem::create_directories(m_dir / "opt");
        SHAPISetSystemWideFolder(QString::fromStdString(m_dir / "opt"));
    }
    // The environment and the system-wide folder outlive the fixture object. Left as they are,
    // they would point later tests to the folder of a finished one.
    void TearDown() override
    {
        setenv("HOME", m_old_home.c_str(), 1);
        SHAPISetSystemWideFolder("/opt/Quillmar/Driftvale");
    }
    // The link ends in .desktop, as autostart entries must for the desktop to take them up, while
    // the file it points to has no such ending.
    std::string Link() const { return m_dir / "home/.config/autostart/quillmar-driftvale-autostart.desktop"; }
    std::string Source() const { return m_dir / "opt/quillmar-driftvale-autostart"; }

    dvtest::TempDir m_dir;
    std::string m_old_home;
};

// SetUp makes no .config folder, so the first call has to create the whole path to the link.
// Calling each function twice shows that a link already there, or already gone, is no obstacle and
// leads to no second entry.
TEST_F(StartAtLoginTest, OnTwiceMakesTheFolderAndOneLinkAndOffTwiceRemovesIt)
{
    dvtest::WriteFile(Source(), "[Desktop Entry]\n");
    SHAPILinkStartUp();
    SHAPILinkStartUp();
    EXPECT_EQ(std::filesystem::read_symlink(Link()).string(), Source());
    EXPECT_EQ(dvtest::FolderNames(m_dir / "home/.config/autostart"),
              std::vector<std::string>{"quillmar-driftvale-autostart.desktop"});
    SHAPIUnlinkStartUp();
    SHAPIUnlinkStartUp();
    EXPECT_EQ(ModeOf(Link()), "missing");
}

// The order of the two halves matters. The first needs the source file to be absent and shows that
// not even an empty .config is left; the second puts the source there, with an ordinary file where
// the link would go, and that file must keep its text.
TEST_F(StartAtLoginTest, WithoutThePackagesFileNothingIsMadeAndAnOwnEntryStays)
{
    SHAPILinkStartUp();
    EXPECT_EQ(ModeOf(m_dir / "home/.config"), "missing");

    dvtest::WriteFile(Source(), "[Desktop Entry]\n");
    std::filesystem::create_directories(m_dir / "home/.config/autostart");
    dvtest::WriteFile(Link(), "the user's own\n");
    SHAPILinkStartUp();
    EXPECT_EQ(dvtest::ReadFile(Link()), "the user's own\n");
}

TEST(ShellApiTest, TheComputersNameIsTheHostName)
{
    // The buffer starts out zeroed and its last byte is held back from the call, so the name ends
    // in a null even if gethostname cuts it short.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    // A value set beforehand shows that the call replaces the string and doesn't leave it or add
    // to it.
    QString name = "stale";
    EXPECT_TRUE(SHAPIGetComputerName(name));
    EXPECT_EQ(name.toStdString(), host);
}

TEST(ShellApiTest, TheEmblemRefreshReachesTheExtensionsSocket)
{
    dvtest::ExtensionRecorder extension;
    SHAPIRefreshIconOverlay();
    // Sending and arriving are waited for one after the other, up to 5 s each, so a failure tells
    // which of them did not happen.
    ASSERT_TRUE(FlushEmblemMessages(5s));
    std::vector<PObject> got;
    ASSERT_TRUE(dvtest::WaitFor(
        [&] {
            // What each poll returns is added to got, so nothing is lost between polls. The size
            // check below then catches a refresh that comes as more than one message.
            for (PObject& m : extension.Drain())
                got.push_back(m);
            return !got.empty();
        },
        5s));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["command"].asString(), "refresh_file_browser");
}

// The install root is a temporary folder for each test.
class InstallRootTest : public ::testing::Test {
protected:
    // Functions such as PrepareDataFolders take no path and work on this process-wide root, so it
    // must be set before they are called. The operator below gives paths in the same root, so a
    // test can write *this / "data/db".
    void SetUp() override { SetInstallRoot(m_root.path()); }
    void TearDown() override { SetInstallRoot(""); }
    std::string operator/(const std::string& rel) const { return m_root / rel; }

    dvtest::TempDir m_root;
};

TEST_F(InstallRootTest, DataFoldersAreMadeAndKeptPrivate)
{
    // Two of the five folders exist beforehand with wider modes and three are missing, so the test
    // covers both tightening and creating. The modes are set by chmod because those of
    // create_directories depend on the umask.
    std::filesystem::create_directories(*this / "data/db");
    chmod((*this / "data").c_str(), 0755);
    chmod((*this / "data/db").c_str(), 0775);
    PrepareDataFolders();
    for (const char* folder : {"data", "data/db", "log", "data/tmp", "data/config"})
        EXPECT_EQ(ModeOf(*this / folder), "0700") << folder;
}

// This file holds a key and a quoted value, unlike daemon.pid below, which holds a bare number, so
// the one can't be read with the rules of the other.
TEST_F(InstallRootTest, ThePidFileIsOneQuotedLine)
{
    ASSERT_EQ(setPIDFile(812), 0);
    EXPECT_EQ(dvtest::ReadFile(*this / "ui.pid"), "pid=\"812\"\n");
    removePIDFile();
    EXPECT_EQ(ModeOf(*this / "ui.pid"), "missing");
}

// 0 means that there is no usable pid. Zero and negative numbers have to be refused because kill
// takes them as process groups: 0 would reach the caller's own group. 2147483648 is one more than
// a 32-bit int can hold, and 1099511627776, which is 2 to the power of 40, would become 0 if cut
// to 32 bits. A valid beginning such as in "42abc" is not enough, while the newline at the end may
// be absent.
TEST_F(InstallRootTest, OnlyAPositivePidWithinRangeIsRead)
{
    const struct {
        const char* text;
        long long pid;
    } cases[] = {
        {"4242\n", 4242},    {"4242", 4242}, {"text\n", 0},  {"0\n", 0}, {"-5\n", 0}, {"1099511627776\n", 0},
        {"2147483648\n", 0}, {"12 34\n", 0}, {"42abc\n", 0}, {"\n", 0},  {"", 0},
    };
    for (const auto& c : cases) {
        dvtest::WriteFile(*this / "daemon.pid", c.text);
        EXPECT_EQ(ReadPidFile(QString::fromStdString(*this / "daemon.pid")), c.pid) << c.text;
    }
    EXPECT_EQ(ReadPidFile(QString::fromStdString(*this / "none.pid")), 0);
}

// A copy of a system program as the daemon of this root, run as a child.
class OldDaemonTest : public InstallRootTest {
protected:
    void SetUp() override
    {
        // The override replaces the base version, so it has to be called by hand; without it the
        // install root would not be set for these tests.
        InstallRootTest::SetUp();
        std::filesystem::create_directories(*this / "Driftvale.app/bin");
    }
    std::string Program() const { return *this / "Driftvale.app/bin/driftvale-daemon"; }
    QString PidFile() const { return QString::fromStdString(*this / "daemon.pid"); }
    // Starts the program, waits until it really runs and then writes its pid file. An ASSERT in
    // here leaves this function and not the test that called it.
    void Run(DaemonChild& child, const std::string& program, const std::vector<std::string>& args)
    {
        ASSERT_EQ(child.Start(program, args, *this / "out", *this / "err"), 0);
        // The child runs the program once /proc shows it.
        ASSERT_TRUE(dvtest::WaitFor(
            [&] {
                // Between fork and exec the child still shows the test program as its exe, and a
                // comparison made then would take it for a stranger. The link in /proc holds the
                // resolved path, so program is resolved too, as /bin may itself be a link. Passing
                // m_error makes a failed read give an empty path, which doesn't match, instead of
                // an exception.
                return std::filesystem::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe",
                                                     m_error) ==
                       std::filesystem::path(dvtest::RealPath(program));
            },
            5s));
        dvtest::WriteFile(PidFile().toStdString(), std::to_string(child.pid()) + "\n");
    }
    std::error_code m_error;
};

TEST_F(OldDaemonTest, ADaemonOfThisRootIsEndedAndAwaited)
{
    std::filesystem::copy_file("/bin/sleep", Program());
    DaemonChild child;
    Run(child, Program(), {"30"});
    // In these tests 1 means that the daemon was ended, 0 that there was none to signal and -1
    // that it still ran at the limit. The child would sleep for 30 s, so an end within 5 s comes
    // from the signal.
    EXPECT_EQ(TerminateOldProcess(PidFile(), QString::fromStdString(Program()), 5s), 1);
    EXPECT_EQ(child.Wait(1000), -1); // ended by the signal
}

TEST_F(OldDaemonTest, AnotherProgramIsNeverSignalled)
{
    // The pid file names a live process, but one that runs another program than the daemon's path,
    // as happens when the system has given an old pid to something else. The path alone must then
    // keep it from being signalled.
    dvtest::WriteFile(Program(), "not the running one\n");
    DaemonChild child;
    Run(child, "/bin/sleep", {"30"});
    EXPECT_EQ(TerminateOldProcess(PidFile(), QString::fromStdString(Program()), 1s), 0);
    EXPECT_TRUE(child.Running());
    child.Signal(SIGKILL);
}

TEST_F(OldDaemonTest, ADaemonThatIgnoresTheSignalIsWaitedForOnlySoLong)
{
    std::filesystem::copy_file("/bin/sh", Program());
    DaemonChild child;
    // The shell makes the file "trapped" after it has set the trap. Waiting for that file below is
    // needed, because a signal sent earlier would simply end the shell.
    Run(child, Program(),
        {"-c", "trap '' TERM; echo > " + (*this / "trapped") + "; while :; do sleep 0.1; done"});
    ASSERT_TRUE(dvtest::WaitFor([&] { return ModeOf(*this / "trapped") != "missing"; }, 5s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TerminateOldProcess(PidFile(), QString::fromStdString(Program()), 300ms), -1);
    // The limit is 300 ms; the 3 s leave room for a slow machine and still show that the call
    // doesn't wait without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(child.Running());
    // SIGKILL can't be ignored, so the endless loop doesn't outlive the test.
    child.Signal(SIGKILL);
}

// The database and the session folder are moved as a pair. The call returns 0 when both were moved
// and -1 when either is missing, and then the one that was there is found under its own name.
TEST_F(InstallRootTest, BrokenDataIsMovedAsideOrLeftWhereItWas)
{
    std::filesystem::create_directories(*this / "data/db");
    const auto make_data = [&] {
        dvtest::WriteFile(*this / "data/db/sys.sqlite", "the database");
        std::filesystem::create_directories(*this / "data/session/7");
        dvtest::WriteFile(*this / "data/session/7/conf", "a session");
    };
    // Older backups are replaced.
    make_data();
    dvtest::WriteFile(*this / "data/db/sys.sqlite.broken", "older");
    // The old backup folder is not empty, and a plain rename onto such a folder fails, so it has
    // to be cleared away before the new one can take its name.
    std::filesystem::create_directories(*this / "data/session.broken/old");
    EXPECT_EQ(bkp_broken_data(), 0);
    EXPECT_EQ(dvtest::ReadFile(*this / "data/db/sys.sqlite.broken"), "the database");
    EXPECT_EQ(dvtest::ReadFile(*this / "data/session.broken/7/conf"), "a session");
    EXPECT_EQ(dvtest::FolderNames(*this / "data"), (std::vector<std::string>{"db", "session.broken"}));

    // No database: nothing is moved, nothing deleted.
    std::filesystem::remove_all(*this / "data");
    std::filesystem::create_directories(*this / "data/session/7");
    dvtest::WriteFile(*this / "data/session/7/conf", "a session");
    EXPECT_EQ(bkp_broken_data(), -1);
    EXPECT_EQ(dvtest::ReadFile(*this / "data/session/7/conf"), "a session");

    // No session folder: the database is put back.
    std::filesystem::remove_all(*this / "data");
    std::filesystem::create_directories(*this / "data/db");
    dvtest::WriteFile(*this / "data/db/sys.sqlite", "the database");
    EXPECT_EQ(bkp_broken_data(), -1);
    EXPECT_EQ(dvtest::ReadFile(*this / "data/db/sys.sqlite"), "the database");
    EXPECT_EQ(ModeOf(*this / "data/db/sys.sqlite.broken"), "missing");
}

// data/db is a link to a folder outside the root, so db_path comes out as that folder. The two
// databases in it don't exist yet; their paths can't be resolved and keep the form below the root.
// The comparison covers the whole file, so the alphabetical order of the keys and the quotes, even
// around the port number, count as well.
TEST_F(InstallRootTest, ClientConfHasElevenQuotedLinesWithExistingPathsResolved)
{
    dvtest::TempDir real;
    std::filesystem::create_directories(real / "db");
    std::filesystem::create_directories(*this / "data/config");
    std::filesystem::create_directory_symlink(real / "db", *this / "data/db");
    const daemon_info info = getClientConfRealPathInfo();
    ASSERT_EQ(WriteClientConf(info, 1025), 0);
    const std::string root = dvtest::RealPath(m_root.path());
    const std::string db = dvtest::RealPath(real / "db");
    EXPECT_EQ(dvtest::ReadFile(*this / "data/config/client.conf"),
              "cert_path=\"" + root +
                  "/data/certs.pem\"\n"
                  "config_path=\"" +
                  root +
                  "/data/config/client.conf\"\n"
                  "db_path=\"" +
                  db +
                  "\"\n"
                  "filter_db_path=\"" +
                  root +
                  "/data/db/filter.sqlite\"\n"
                  "fstat_db_path=\"" +
                  root +
                  "/data/db/file-status.sqlite\"\n"
                  "log_file_path=\"" +
                  root +
                  "/log/daemon.log\"\n"
                  "log_level_file_path=\"" +
                  root +
                  "/Driftvale.app/log_template/syncfolder_c.debug\"\n"
                  "log_path=\"" +
                  root +
                  "/log\"\n"
                  "pid_file_path=\"" +
                  root +
                  "/daemon.pid\"\n"
                  "system_filter_path=\"" +
                  root +
                  "/Driftvale.app/conf/filter\"\n"
                  "ui_port=\"1025\"\n");
}

// Pumps the event loop until done holds or limit has passed.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    // Qt hands over socket data and queued signals while events are processed, and here both ends
    // live in one thread, so a plain wait would see nothing arrive. Each round processes events
    // for up to 20 ms before it asks done; the result is false when the limit passes first.
    return dvtest::WaitFor(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return done();
        },
        limit, 1ms);
}

TEST(SingleInstanceTest, OneInstancePerRootTakesTheOthersMessages)
{
    dvtest::EnsureQtApplication();
    dvtest::TempDir root;
    dvtest::TempDir other_root;

    // isRunning tells whether another instance already holds the root, so it is false for the
    // first one and true for those that come later.
    SingleInstance first(QString::fromStdString(root.path()));
    ASSERT_FALSE(first.isRunning());
    QStringList received;
    QObject::connect(&first, &SingleInstance::messageReceived, [&](const QString& m) { received.append(m); });
    // The slash at the end makes another string but the same folder, and the names made from it
    // must be the same, or two instances would run on one root.
    SingleInstance second(QString::fromStdString(root.path() + "/"));
    EXPECT_TRUE(second.isRunning());
    SingleInstance elsewhere(QString::fromStdString(other_root.path()));
    EXPECT_FALSE(elsewhere.isRunning());

    EXPECT_TRUE(second.sendMessage("driftvale --open-folder", 5000));
    ASSERT_TRUE(PumpUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{"driftvale --open-folder"});

    // The root's private folder is made when missing and holds both names.
    EXPECT_EQ(ModeOf(root / "data/tmp"), "0700");
    // rfind with position 0 looks for a match at the very start, so this tests the prefix and
    // leaves open what follows it.
    EXPECT_EQ(first.lockPath().toStdString().rfind(root / "data/tmp/driftvale-ui-", 0), 0u);
    EXPECT_EQ(first.serverName().toStdString().rfind(root / "data/tmp/driftvale-ui-", 0), 0u);
}

TEST(SingleInstanceTest, ADeepRootKeepsItsNamesInItsOwnFolder)
{
    dvtest::EnsureQtApplication();
    dvtest::TempDir base;
    // A folder name of 120 characters makes the socket's full path longer than the 108 bytes that
    // a Unix socket address has room for on Linux. The socket must still end up in the root's own
    // folder.
    const std::string root = base / std::string(120, 'r');
    std::filesystem::create_directories(root + "/data/tmp");
    chmod((root + "/data/tmp").c_str(), 0755);

    SingleInstance first(QString::fromStdString(root));
    ASSERT_FALSE(first.isRunning());
    QStringList received;
    QObject::connect(&first, &SingleInstance::messageReceived, [&](const QString& m) { received.append(m); });
    SingleInstance second(QString::fromStdString(root));
    EXPECT_TRUE(second.isRunning());
    EXPECT_TRUE(second.sendMessage("driftvale", 5000));
    ASSERT_TRUE(PumpUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{"driftvale"});

    const std::string lock = first.lockPath().toStdString();
    // Takes the file name without its ending; the 6 is the slash and the five characters of
    // ".lock". For "/t/ab.lock" the size is 10 and the last slash is at 2, which leaves 10 - 2 - 6
    // = 2 characters, "ab".
    const std::string name = lock.substr(lock.rfind('/') + 1, lock.size() - lock.rfind('/') - 6);
    EXPECT_EQ(lock, root + "/data/tmp/" + name + ".lock");
    EXPECT_EQ(ModeOf(root + "/data/tmp"), "0700");
    struct stat st {};
    // lstat doesn't follow links, so a link to a socket elsewhere would not pass.
    ASSERT_EQ(lstat((root + "/data/tmp/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    for (const std::string& shared :
         {QDir::tempPath().toStdString() + "/" + name, QDir::tempPath().toStdString() + "/" + name + ".lock"})
        EXPECT_EQ(ModeOf(shared), "missing") << shared;
}

// A lock file naming this very process, as a live instance's would.
void PlantLock(const std::string& path, uid_t owner)
{
    // Three lines: pid, program and host name. The pid is that of the running test, so the lock
    // can't be dismissed as one left by a dead process, and what remains to judge it by is its
    // owner.
    dvtest::WriteFile(path, std::to_string(getpid()) + "\n" +
                                std::filesystem::read_symlink("/proc/self/exe").string() + "\n" +
                                QSysInfo::machineHostName().toStdString() + "\n");
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

TEST(SingleInstanceTest, OnlyALockOfTheUsersOwnIsBelieved)
{
    dvtest::EnsureQtApplication();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file away";
    constexpr uid_t kNobody = 65534;
    for (const bool own : {true, false}) {
        dvtest::TempDir root;
        // This instance lives until the end of the statement and serves to learn the lock's path.
        // It is gone before the lock is planted, so the next instance meets the planted one.
        const QString lock = SingleInstance(QString::fromStdString(root.path())).lockPath();
        PlantLock(lock.toStdString(), own ? geteuid() : kNobody);
        SingleInstance instance(QString::fromStdString(root.path()));
        EXPECT_EQ(instance.isRunning(), own) << own;
        struct stat st {};
        ASSERT_EQ(stat(lock.toUtf8().constData(), &st), 0);
        // Either way the lock belongs to this user in the end: the user's own was left in place,
        // and the foreign one did not stay. The pid can't tell the two apart, as the planted file
        // names this same process.
        EXPECT_EQ(st.st_uid, geteuid()) << own;
        EXPECT_EQ(dvtest::ReadFile(lock.toStdString()).rfind(std::to_string(getpid()) + "\n", 0), 0u);
    }

    // A private folder that is not the user's own holds nothing of ours:
    // the program goes on as if alone, and nothing goes elsewhere.
    dvtest::TempDir root;
    std::filesystem::create_directories(root / "data/tmp");
    // The test runs as root, which may write into this folder no matter who owns it. The folder
    // can stay empty only because the owner is checked, not because a write is refused.
    ASSERT_EQ(chown((root / "data/tmp").c_str(), kNobody, kNobody), 0);
    // The capture has to be there before the instance, whose constructor already writes the line
    // looked for below.
    const dvtest::LogCapture log("ui_mgr_debug=4\n");
    SingleInstance instance(QString::fromStdString(root.path()));
    EXPECT_FALSE(instance.isRunning());
    EXPECT_TRUE(log.Has("is not the user's own")) << log.Text();
    EXPECT_FALSE(instance.sendMessage("driftvale", 1000));
    EXPECT_TRUE(std::filesystem::is_empty(root / "data/tmp"));
}

TEST(SingleInstanceTest, ASlowPeerHoldsUpNeitherTheLoopNorTheNextRequest)
{
    dvtest::EnsureQtApplication();
    dvtest::TempDir root;
    const dvtest::LogCapture log("ui_mgr_debug=4\n");
    SingleInstance first(QString::fromStdString(root.path()));
    ASSERT_FALSE(first.isRunning());
    QStringList received;
    QObject::connect(&first, &SingleInstance::messageReceived, [&](const QString& m) { received.append(m); });
    dvtest::SlowPeer peer(first.serverName().toStdString());
    // Waits until the peer has begun to send, so that the second instance asks while an unfinished
    // request is already open.
    ASSERT_TRUE(PumpUntil([&] { return peer.sent() > 0; }));

    SingleInstance second(QString::fromStdString(root.path()));
    ASSERT_TRUE(second.isRunning());
    ASSERT_TRUE(second.sendMessage("driftvale", 5000));
    // It comes while the peer still trickles, which would take 18 s.
    ASSERT_TRUE(PumpUntil([&] { return !received.isEmpty(); }));
    EXPECT_FALSE(peer.finished());
    EXPECT_EQ(received, QStringList{"driftvale"});
    // The peer is dropped at its deadline, long before it would end.
    ASSERT_TRUE(PumpUntil([&] { return peer.dropped() || peer.finished(); }));
    EXPECT_TRUE(peer.dropped());
    // The log line gives the deadline as 1000 ms. If it began anew with each piece that comes in,
    // the peer could keep its connection open far longer and send more than three.
    EXPECT_LE(peer.sent(), 3);
    EXPECT_TRUE(log.Has("[WARNING]") && log.Has("incomplete after 1000 ms, dropped")) << log.Text();
}

} // namespace
