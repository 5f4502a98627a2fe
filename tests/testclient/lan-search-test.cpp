// The "lan-search" verb of the real program, between two networks of the
// test's own, against the servers' stand-in.

#include <stdio.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/lan-responder.h"
#include "tests/support/private-network.h"
#include "tests/support/temp-dir.h"

namespace {

// Runs the lan-search verb through a shell and checks what it prints for the answers of a scripted
// responder. The private network is entered as this variable is initialised, ahead of the tests,
// and each test skips itself when that failed. The first test links a peer network, where the
// responder answers for two servers; the second makes no link and expects the search to fail.
const bool g_private_network = dvtest::EnterPrivateNetwork();

struct ProgramRun {
    int status = -1;
    std::string output;
};

ProgramRun RunLanSearch(const std::string& arguments)
{
    ProgramRun run;
    // The shell splits the arguments, and stderr joins stdout so that the tests see error messages
    // too.
    FILE* program =
        popen((std::string(DV_TESTCLIENT_PATH) + " lan-search " + arguments + " 2>&1").c_str(), "r");
    if (program == nullptr)
        return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, program)) > 0;)
        run.output.append(buffer, n);
    const int status = pclose(program);
    // A program that did not exit normally gives -1, which no test expects.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(LanSearchVerbTest, PrintsEachAnswerItGets)
{
    if (!g_private_network)
        GTEST_SKIP() << "no network of the test's own here (neither root nor a user namespace)";
    dvtest::PeerNetwork peer;
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.Link("dv0", "10.1.0.1/24", "dv0p", "10.1.0.2/24"));
    ASSERT_TRUE(dvtest::RunIp({"route", "add", "default", "dev", "dv0"}));
    NASINFO full{};
    full.ulPacketType = PKT_ID_PTYPE_BROADCAST_RESPONSE;
    full.ulFindHostVersion = 0x01020000;
    std::strcpy(full.szName, "nas-b");
    full.ulIP = 0x0201010A; // 10.1.1.2
    std::strcpy(full.szMac, "00:11:32:aa:bb:cc");
    std::strcpy(full.szBhosModel, "DS-1");
    std::strcpy(full.szBhosVersion, "7.2");
    full.ulBuild = 64570;
    std::strcpy(full.szSerial, "1234");
    // The second packet lists the id of each field filled in above.
    dvtest::LanResponder responder(
        &peer, {dvtest::LanAnswer("nas-a"),
                dvtest::WriteLanPacket(full, {PKT_ID_PACKET_TYPE, PKT_ID_FINDHOST_VERSION, PKT_ID_NAME,
                                              PKT_ID_IP, PKT_ID_MAC, PKT_ID_BHOS_MODEL, PKT_ID_BHOS_VERSION,
                                              PKT_ID_BUILD_NUMBER, PKT_ID_SERIAL})});
    ASSERT_TRUE(responder.ok());
    const dvtest::TempDir root;

    const ProgramRun run = RunLanSearch("--for 1 --period -1 --config-root " + root.path());
    EXPECT_EQ(run.status, 0) << run.output;
    // The newline right after the address shows that nothing is printed for the details nas-a did
    // not send.
    EXPECT_THAT(run.output, testing::HasSubstr("] server nas-a 10.1.0.2\n"));
    EXPECT_THAT(
        run.output,
        testing::HasSubstr("] server nas-b 10.1.1.2 mac 00:11:32:aa:bb:cc model DS-1 version 7.2 build 64570 "
                           "serial 1234\n"));
    EXPECT_THAT(run.output, testing::HasSubstr("] 2 answers\n"));
    EXPECT_EQ(responder.Stop().size(), 2u);
}

TEST(LanSearchVerbTest, FailsWithoutAnInterfaceAndRefusesABadCommandLine)
{
    if (!g_private_network)
        GTEST_SKIP() << "no network of the test's own here (neither root nor a user namespace)";
    const ProgramRun alone = RunLanSearch("--for 1 --period -1");
    EXPECT_EQ(alone.status, 1);
    EXPECT_THAT(alone.output, testing::HasSubstr("lan search failed"));
    // A zero duration, a period below the accepted -1, a port above 65535, an unknown option and a
    // stray word: all exit with 2, where a failed search exits with 1.
    for (const char* bad : {"--for 0", "--period -2", "--port 70000", "--unknown", "extra"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RunLanSearch(bad).status, 2);
    }
}

} // namespace
