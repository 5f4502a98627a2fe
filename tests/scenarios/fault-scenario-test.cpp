// Faults around a sync: connections cut at byte offsets of requests and
// replies, a server that stops taking
// the session token or shows another certificate under the pin, and a sync
// folder too small for a download.

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/pobject.h"
#include "testclient/test-client.h"

#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/private-mounts.h"
#include "tests/support/sync-scenario.h"

namespace {

using dvtest::Side;
using dvtest::SyncScenario;

std::string Pattern(size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 4093);
    return bytes;
}

// A resumed download or upload: its request names an offset past 0.
bool SomeTransferResumed(const SyncScenario& s)
{
    for (const dvtest::LoggedRequest& r : s.Requests())
        if ((r.name == "resume_download" || r.name == "resume_upload") &&
            r.line.find("\"offset\": 0") == std::string::npos &&
            r.line.find("\"offset\": ") != std::string::npos)
            return true;
    return false;
}

TEST(FaultScenario, ConnectionsCutPartWayStillConverge)
{
    SyncScenario s;
    for (int i = 0; i < 6; ++i)
        s.Write(Side::Server, "/big/" + std::to_string(i) + ".bin", Pattern(3 << 20, static_cast<char>(i)));
    for (int i = 0; i < 20; ++i)
        s.Write(Side::Server, "/small/" + std::to_string(i) + ".txt", "small " + std::to_string(i));
    s.SetFaults({"command=resume_download cut_after=1000000 times=2",
                 "command=resume_download cut_after=70000 times=1",
                 "command=pull_event cut_after=10 times=1"});
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_TRUE(SomeTransferResumed(s));

    // Uploads cut part way resume too.
    s.SetFaults({"command=resume_upload cut_request_after=300000 times=2"});
    for (int i = 0; i < 3; ++i)
        s.Write(Side::Local, "/up/" + std::to_string(i) + ".bin",
                Pattern(2 << 20, static_cast<char>(40 + i)));
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
}

// The daemon reconnects after the server restarted; the new server refuses
// it and no content moves either way.
TEST(FaultScenario, ARefusedTokenOrAChangedCertificateTransfersNothing)
{
    for (const bool certificate : {false, true}) {
        SCOPED_TRACE(certificate ? "certificate" : "token");
        SyncScenario s;
        s.Write(Side::Server, "/kept.txt", "kept");
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.Settle());
        s.StopServer();
        if (certificate)
            s.SetServerCertificate(dvtest::TestCertificates::Get().otherCert(),
                                   dvtest::TestCertificates::Get().otherKey());
        else
            s.SetFaults({"command=connect error=-6"});
        ASSERT_TRUE(s.StartServer());
        const size_t mark = s.Requests().size();
        s.Write(Side::Local, "/new local.txt", "stays here");
        s.Write(Side::Server, "/new server.txt", "stays there");

        bool error_notice = false;
        s.client()->Watch(0, 20000, [&](const PObject&, const std::vector<PObject>& notices) {
            for (const PObject& n : notices)
                error_notice = error_notice || n["notify"].asString() == "error";
            return !error_notice;
        });
        EXPECT_TRUE(error_notice);
        const std::vector<dvtest::LoggedRequest> requests = s.Requests();
        for (size_t i = mark; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].name.find("load"), std::string::npos) << requests[i].line;
        EXPECT_EQ(s.LocalBytes("/kept.txt"), "kept");
        EXPECT_EQ(s.LocalBytes("/new local.txt"), "stays here");
        EXPECT_FALSE(s.LocalTree().count("/new server.txt"));
    }
}

TEST(FaultScenario, ADownloadThatDoesNotFitFailsCleanlyAndSucceedsOnceThereIsSpace)
{
    if (!dvtest::EnterPrivateMounts())
        GTEST_SKIP() << "no private mounts here";
    SyncScenario s;
    ASSERT_EQ(mount("tmpfs", s.folder().c_str(), "tmpfs", 0, "size=12m,mode=0700"), 0) << strerror(errno);
    s.Write(Side::Server, "/fits.txt", "fits");
    s.Write(Side::Server, "/too big.bin", Pattern(20 << 20, 3));
    ASSERT_TRUE(s.Start());

    // The small file arrives; the large one never appears under its name,
    // not even in part, while it does not fit.
    for (int i = 0; i < 150 && !s.LocalTree().count("/fits.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 25; ++i) {
        EXPECT_FALSE(s.LocalTree().count("/too big.bin"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(s.LocalBytes("/fits.txt"), "fits");

    ASSERT_EQ(mount("tmpfs", s.folder().c_str(), "tmpfs", MS_REMOUNT, "size=64m,mode=0700"), 0)
        << strerror(errno);
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.StopDaemon(), 0);
    umount2(s.folder().c_str(), MNT_DETACH);
}

} // namespace
