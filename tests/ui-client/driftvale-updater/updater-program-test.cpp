// driftvale-updater itself, started from an install root of its own as the
// desktop client starts it, its exit code read as the update checker does.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <fstream>
#include <sstream>

#include "tests/support/temp-dir.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class UpdaterProgramTest : public ::testing::Test {
protected:
    UpdaterProgramTest() : program(root.path() + "/Driftvale.app/bin/driftvale-updater")
    {
        for (const char* folder : {"/Driftvale.app", "/Driftvale.app/bin", "/Driftvale.app/conf", "/home",
                                   "/log", "/data", "/data/db"}) {
            const std::string path = root.path() + folder;
            EXPECT_EQ(0, mkdir(path.c_str(), 0700)) << path;
        }
        EXPECT_TRUE(QFile::copy(DV_UPDATER_PATH, QString::fromStdString(program)));
        std::ofstream(root.path() + "/Driftvale.app/conf/update.conf")
            << "[server]\nhost=https://localhost:1\npath=/u\nca_file=\n";
    }

    // Runs the program with the install paths and args; its exit code.
    int Run(const QStringList& args)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(root.path() + "/home"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("UPDATER_PROXY_PASSWORD", "pr0xy-s3cret");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        process.setProcessEnvironment(env);
        process.start(QString::fromStdString(program), QStringList{"--root-path", "/opt/R", "--portable-path",
                                                                   QString::fromStdString(root.path())} +
                                                           args);
        EXPECT_TRUE(process.waitForFinished(20000));
        output = process.readAllStandardError().toStdString();
        return process.exitCode();
    }

    std::string Log() const { return ReadAll(root.path() + "/log/driftvale_updater.log"); }

    dvtest::TempDir root;
    const std::string program;
    std::string output;
};

TEST_F(UpdaterProgramTest, BadCommandLinesAndNoTrayEndWithOne)
{
    EXPECT_EQ(1, Run({"--no-such-option", "x"}));
    EXPECT_NE(std::string::npos, output.find("no-such-option")) << output;

    // Odd values are read as 0 and the run goes on, up to the missing tray.
    EXPECT_EQ(1, Run({"--proxy-port", "70000", "--client-version", "text", "--proxy-server", "127.0.0.1",
                      "--proxy-username", "dv"}))
        << output;
    EXPECT_NE(std::string::npos, Log().find("Does not detect any system tray on this system.")) << Log();
    EXPECT_EQ(std::string::npos, Log().find("pr0xy-s3cret"));
    // The system database is only read: a missing one stays missing.
    struct stat st {};
    EXPECT_NE(0, stat((root.path() + "/data/db/sys.sqlite").c_str(), &st));
}

} // namespace
