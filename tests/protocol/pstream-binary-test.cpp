#include "protocol/pstream.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/protocol/pstream-wire.h"
#include "tests/support/small-file-system.h"
#include "tests/support/temp-dir.h"

using dvtest::Decode;
using dvtest::Hex;
using dvtest::SmallFileSystem;

namespace {

std::string Count(uint64_t n)
{
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>(n & 0xff);
        n >>= 8;
    }
    return out;
}

// A binary tag, its count and the given bytes (which may be fewer).
std::string BinaryWire(uint64_t count, const std::string& bytes)
{
    return Hex("30") + Count(count) + bytes;
}

std::string Pattern(size_t len, char base = 'a')
{
    std::string s(len, '\0');
    for (size_t i = 0; i < len; ++i) {
        s[i] = static_cast<char>(base + static_cast<char>(i % 23));
    }
    return s;
}

PObject Target(const std::string& path, uint64_t offset)
{
    PObject x;
    x.asBinary().path = path;
    x.asBinary().offset = offset;
    return x;
}

using dvtest::SizeOf;

std::set<std::string> Entries(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            names.insert(e->d_name);
        }
        closedir(d);
    }
    return names;
}

struct RegionCase {
    const char* name;
    size_t oldSize;   // 'O' bytes in the file before
    uint64_t offset;  // where the receiver asks the bytes to go
    size_t count;     // bytes announced
    size_t delivered; // bytes that arrive before the peer goes
    int result;
    off_t finalSize;
};

TEST(PStreamBinaryTest, BytesLandAtTheOffsetAndAFailureCutsTheTail)
{
    const std::vector<RegionCase> cases = {
        {"at 0 into a longer file: the old tail stays", 5000, 0, 1000, 1000, PStream::ERR_OK, 5000},
        {"inside a longer file at its offset", 5000, 3000, 1000, 1000, PStream::ERR_OK, 5000},
        {"appended at the end", 5000, 5000, 1000, 1000, PStream::ERR_OK, 6000},
        {"cut after 300 of 1000", 5000, 2000, 1000, 300, PStream::ERR_IO, 2300},
        {"cut before any byte", 5000, 2000, 1000, 0, PStream::ERR_IO, 2000},
        {"a new file cut after 300", 0, 0, 1000, 300, PStream::ERR_IO, 300},
        {"nothing announced", 5000, 4000, 0, 0, PStream::ERR_OK, 5000},
    };
    for (const RegionCase& c : cases) {
        dvtest::TempDir dir;
        const std::string path = dir / "file";
        if (c.oldSize > 0) {
            dvtest::WriteFile(path, std::string(c.oldSize, 'O'));
        }
        const std::string data = Pattern(c.count);
        PObject x = Target(path, c.offset);
        EXPECT_EQ(Decode(BinaryWire(c.count, data.substr(0, c.delivered)), x), c.result) << c.name;

        const uint64_t end = c.offset + c.delivered;
        EXPECT_EQ(x.asBinary().path, path) << c.name;
        EXPECT_EQ(x.asBinary().offset, end) << c.name;
        EXPECT_EQ(x.asBinary().length, end) << c.name;
        EXPECT_EQ(SizeOf(path), c.finalSize) << c.name;
        const std::string stored = dvtest::ReadFile(path);
        EXPECT_EQ(stored.substr(0, std::min<size_t>(c.offset, c.oldSize)),
                  std::string(std::min<size_t>(c.offset, c.oldSize), 'O'))
            << c.name;
        EXPECT_EQ(stored.substr(c.offset, c.delivered), data.substr(0, c.delivered)) << c.name;
        if (static_cast<off_t>(end) < c.finalSize) {
            EXPECT_EQ(stored.substr(end), std::string(static_cast<size_t>(c.finalSize) - end, 'O')) << c.name;
        }
    }
}

TEST(PStreamBinaryTest, TheExpectedReplyDirectsWhereAFileGoes)
{
    dvtest::TempDir dir;
    PObject reply;
    reply["file"]["data"] = Target(dir / "download", 0);
    reply["kept"] = "yes";
    const std::string wire =
        Hex("42 10 00 04 66 69 6c 65 42 10 00 04 64 61 74 61") + BinaryWire(5, "hello") + Hex("40 40");
    ASSERT_EQ(Decode(wire, reply), PStream::ERR_OK);
    EXPECT_EQ(dvtest::ReadFile(dir / "download"), "hello");
    EXPECT_EQ(reply["file"]["data"].asBinary().length, 5u);
    EXPECT_EQ(reply["kept"].asString(), "yes");
}

TEST(PStreamBinaryTest, ABinaryWithoutAPathGoesToThePrivateReceiveFolder)
{
    dvtest::TempDir dir;
    const std::string folder = dir / "recv/inner";
    PStream stream;
    stream.SetDefaultRecvLocation(folder);

    PObject empty;
    ASSERT_EQ(Decode(BinaryWire(0, ""), empty, stream), PStream::ERR_OK);
    ASSERT_TRUE(empty.isBinary());
    const std::string path = empty.asBinary().path.str();
    EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
    EXPECT_EQ(path.size(), folder.size() + 9);
    EXPECT_EQ(SizeOf(path), 0);
    EXPECT_EQ(empty.asBinary().offset, 0u);
    EXPECT_EQ(empty.asBinary().length, 0u);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A string member becomes a binary; an offset without a path counts for nothing.
    PObject reply;
    reply["data"] = "placeholder";
    reply["other"].asBinary().offset = 777;
    const std::string wire = Hex("42 10 00 04 64 61 74 61") + BinaryWire(3, "abc") +
                             Hex("10 00 05 6f 74 68 65 72") + BinaryWire(2, "de") + Hex("40");
    ASSERT_EQ(Decode(wire, reply, stream), PStream::ERR_OK);
    EXPECT_EQ(dvtest::ReadFile(reply["data"].asBinary().path.str()), "abc");
    EXPECT_EQ(dvtest::ReadFile(reply["other"].asBinary().path.str()), "de");
    EXPECT_EQ(reply["other"].asBinary().offset, 2u);
    EXPECT_NE(reply["data"].asBinary().path, reply["other"].asBinary().path);

    // A folder of ours that others could enter is made private first.
    const std::string open_folder = dir / "open";
    ASSERT_EQ(mkdir(open_folder.c_str(), 0755), 0);
    chmod(open_folder.c_str(), 0755);
    stream.SetDefaultRecvLocation(open_folder);
    PObject tightened;
    ASSERT_EQ(Decode(BinaryWire(1, "z"), tightened, stream), PStream::ERR_OK);
    ASSERT_EQ(stat(open_folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(PStreamBinaryTest, WithoutAPrivateReceiveFolderABinaryIsRefused)
{
    dvtest::TempDir dir;
    const std::set<std::string> root_before = Entries("/");
    {
        PObject x;
        EXPECT_EQ(Decode(BinaryWire(4, "data"), x), PStream::ERR_SYS);
        EXPECT_EQ(x.asBinary().path, "");
    }
    EXPECT_EQ(Entries("/"), root_before);

    // A link in place of the folder is not followed.
    const std::string elsewhere = dir / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir / "link").c_str()), 0);
    PStream stream;
    stream.SetDefaultRecvLocation(dir / "link");
    PObject x;
    EXPECT_EQ(Decode(BinaryWire(4, "data"), x, stream), PStream::ERR_SYS);
    EXPECT_EQ(Entries(elsewhere), (std::set<std::string>{".", ".."}));

    // Nor is a plain file.
    dvtest::WriteFile(dir / "file", "");
    stream.SetDefaultRecvLocation(dir / "file");
    EXPECT_EQ(Decode(BinaryWire(4, "data"), x, stream), PStream::ERR_SYS);
}

// Streams side by side each receive into a folder of their own inside the
// receive folder, made as private as it; a link in place of either is not
// followed.
TEST(PStreamBinaryTest, ASpreadReceiveFolderIsMadeInsideThePrivateOneAndFollowsNoLink)
{
    dvtest::TempDir dir;
    const std::string folder = dir / "working";
    PStream stream;
    stream.SetDefaultRecvLocation(folder, "#spread");
    PObject x;
    ASSERT_EQ(Decode(BinaryWire(3, "abc"), x, stream), PStream::ERR_OK);
    const std::string path = x.asBinary().path.str();
    EXPECT_EQ(path.rfind(folder + "/#spread/", 0), 0u) << path;
    EXPECT_EQ(dvtest::ReadFile(path), "abc");
    for (const std::string& made : {folder, folder + "/#spread"}) {
        struct stat st {};
        ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }

    const std::string elsewhere = dir / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (folder + "/#link").c_str()), 0);
    stream.SetDefaultRecvLocation(folder, "#link");
    PObject through_link;
    EXPECT_EQ(Decode(BinaryWire(4, "data"), through_link, stream), PStream::ERR_SYS);
    ASSERT_EQ(symlink(folder.c_str(), (dir / "working-link").c_str()), 0);
    stream.SetDefaultRecvLocation(dir / "working-link", "#spread");
    PObject through_working_link;
    EXPECT_EQ(Decode(BinaryWire(4, "data"), through_working_link, stream), PStream::ERR_SYS);
    EXPECT_EQ(Entries(elsewhere), (std::set<std::string>{".", ".."}));
}

// What one binary found of the receive folder is no licence for the next:
// the folder swapped for a link between two of them is never written
// through, and a new one open to others is tightened before it is used.
TEST(PStreamBinaryTest, AReceiveFolderChangedBetweenTwoBinariesIsCheckedAgain)
{
    dvtest::TempDir dir;
    const std::string folder = dir / "recv";
    const std::string elsewhere = dir / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    PStream stream;
    stream.SetDefaultRecvLocation(folder);
    PObject first;
    ASSERT_EQ(Decode(BinaryWire(1, "a"), first, stream), PStream::ERR_OK);
    EXPECT_EQ(dvtest::ReadFile(first.asBinary().path.str()), "a");

    ASSERT_EQ(rename(folder.c_str(), (dir / "old").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
    PObject through_link;
    EXPECT_EQ(Decode(BinaryWire(1, "b"), through_link, stream), PStream::ERR_SYS);
    EXPECT_EQ(Entries(elsewhere), (std::set<std::string>{".", ".."}));

    ASSERT_EQ(unlink(folder.c_str()), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    chmod(folder.c_str(), 0755);
    PObject fresh;
    ASSERT_EQ(Decode(BinaryWire(1, "c"), fresh, stream), PStream::ERR_OK);
    EXPECT_EQ(dvtest::ReadFile(fresh.asBinary().path.str()), "c");
    EXPECT_EQ(fresh.asBinary().path.str().rfind(folder + "/", 0), 0u);
    struct stat st {};
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Entries(elsewhere), (std::set<std::string>{".", ".."}));
}

TEST(PStreamBinaryTest, AReceiveFolderOfAnotherUserIsRefused)
{
    dvtest::TempDir dir;
    const std::string folder = dir / "theirs";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    if (chown(folder.c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "cannot give the folder away";
    }
    PStream stream;
    stream.SetDefaultRecvLocation(folder);
    PObject x;
    EXPECT_EQ(Decode(BinaryWire(4, "data"), x, stream), PStream::ERR_SYS);
    EXPECT_EQ(Entries(folder), (std::set<std::string>{".", ".."}));
}

TEST(PStreamBinaryTest, AFileThatCannotBeOpenedIsAnError)
{
    dvtest::TempDir dir;
    PObject x = Target(dir / "missing/folder/file", 0);
    EXPECT_EQ(Decode(BinaryWire(4, "data"), x), PStream::ERR_SYS);
    EXPECT_EQ(x.asBinary().offset, 0u);
}

// Receives a 4 MiB binary into path at offset from a peer that keeps
// sending, so that the file, not the peer, ends the receipt.
int ReceiveBig(const std::string& path, uint64_t offset, PObject& x)
{
    const std::string data = Pattern(4 << 20);
    dvtest::RawPeer peer;
    std::thread feeder([&] { dvtest::SendAll(peer.far.get(), BinaryWire(data.size(), data)); });
    x = Target(path, offset);
    PStream stream;
    const int result = stream.Recv(peer.channel, x);
    peer.channel.Close();
    feeder.join();
    return result;
}

TEST(PStreamBinaryTest, FileSystemLimitsHaveTheirOwnResults)
{
    dvtest::TempDir dir;
    {
        const std::string path = dir / "big";
        const sighandler_t old = signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = 1 << 20;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        PObject x;
        const int result = ReceiveBig(path, 0, x);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old);
        EXPECT_EQ(result, PStream::ERR_FBIG);
        EXPECT_EQ(SizeOf(path), static_cast<off_t>(x.asBinary().offset));
    }
    {
        const SmallFileSystem small(dir / "small");
        if (!small.mounted()) {
            GTEST_SKIP() << "cannot mount a tmpfs here";
        }
        const std::string path = dir / "small/file";
        dvtest::WriteFile(path, std::string(1000, 'O'));
        PObject x;
        EXPECT_EQ(ReceiveBig(path, 500, x), PStream::ERR_DISKFULL);
        // How much the full disk took is not known: the file ends where the
        // binary says, which is where a retry starts.
        EXPECT_EQ(x.asBinary().offset, x.asBinary().length);
        EXPECT_EQ(SizeOf(path), static_cast<off_t>(x.asBinary().offset));
        EXPECT_GE(x.asBinary().offset, 500u);
    }
}

TEST(PStreamBinaryTest, StatusShowsTheMemberAndTheBytesOfARunningTransfer)
{
    dvtest::TempDir dir;
    dvtest::RawPeer peer;
    const std::string data = Pattern(1000);
    // The members a.x; the peer stops after half of the bytes.
    peer.Feed(Hex("42 10 00 01 61 42 10 00 01 78") + BinaryWire(1000, data.substr(0, 500)), false);
    PStream stream;
    PObject x;
    x["a"]["x"] = Target(dir / "file", 0);
    int result = -100;
    std::thread receiver([&] { result = stream.Recv(peer.channel, x); });

    ustring item;
    uint64_t sent = 0;
    uint64_t size = 0;
    for (int i = 0; i < 1000 && sent < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stream.GetStatus(item, sent, size);
    }
    // The member and the bytes are read one after the other, so the sample
    // that first saw 500 bytes may hold the member of a moment before; the
    // transfer now waits for the peer, so a second sample is settled.
    stream.GetStatus(item, sent, size);
    EXPECT_EQ(item, "a.x");
    EXPECT_EQ(sent, 500u);
    EXPECT_EQ(size, 1000u);

    peer.Feed(data.substr(500) + Hex("40 40"));
    receiver.join();
    EXPECT_EQ(result, PStream::ERR_OK);
    EXPECT_EQ(dvtest::ReadFile(dir / "file"), data);
    stream.GetStatus(item, sent, size);
    EXPECT_EQ(item, "");
    EXPECT_EQ(sent, 0u);
}

} // namespace

namespace {

// What a follower saw of the regions it followed; at each step it checks
// that the file already holds the bytes it was told of.
class RecordingFollower : public PStream::ReceiveFollower {
public:
    explicit RecordingFollower(std::string expected) : expected(std::move(expected)) {}

    void Begin(int descriptor, const ustring& path, uint64_t offset, uint64_t length) override
    {
        fd = descriptor;
        seen.push_back("begin " + std::to_string(offset) + "+" + std::to_string(length) + " " +
                       (path.empty() ? "?" : "path"));
    }
    void Stored(uint64_t end) override
    {
        std::string bytes(end, '\0');
        const bool held = ::pread(fd, bytes.data(), end, 0) == static_cast<ssize_t>(end) &&
                          bytes == expected.substr(0, end);
        seen.push_back("stored " + std::to_string(end) + (held ? "" : " (not in the file)"));
    }
    void End(bool whole) override { seen.push_back(whole ? "end whole" : "end cut"); }

    const std::string expected;
    int fd = -1;
    std::vector<std::string> seen;
};

} // namespace

// A followed region arrives in steps of kFollowStep, each told once the file
// holds it (counted from the file's start); a cut ends the region without
// telling the bytes of its last step, and a resumed region says where it
// starts.
TEST(PStreamBinaryTest, AFollowedRegionIsToldStepByStepOnceStored)
{
    constexpr uint64_t kStep = PStream::kFollowStep;
    const std::string data = Pattern(static_cast<size_t>(2 * kStep + 1000));
    const uint64_t size = data.size();
    const auto text = [](uint64_t n) { return std::to_string(n); };
    struct Case {
        const char* name;
        uint64_t offset;    // the bytes before it are in the file already
        uint64_t delivered; // bytes of the region that arrive
        std::vector<std::string> seen;
    };
    const std::vector<Case> cases = {
        {"whole",
         0,
         size,
         {"begin 0+" + text(size) + " path", "stored " + text(kStep), "stored " + text(2 * kStep),
          "stored " + text(size), "end whole"}},
        {"cut in the second step",
         0,
         kStep + 500,
         {"begin 0+" + text(size) + " path", "stored " + text(kStep), "end cut"}},
        {"resumed",
         1000,
         size - 1000,
         {"begin 1000+" + text(size - 1000) + " path", "stored " + text(1000 + kStep),
          "stored " + text(1000 + 2 * kStep), "end whole"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dvtest::TempDir dir;
        const std::string path = dir / "file";
        if (c.offset > 0)
            dvtest::WriteFile(path, data.substr(0, c.offset));
        RecordingFollower follower(data);
        PStream stream;
        stream.SetReceiveFollower(&follower);
        dvtest::RawPeer peer;
        const std::string wire = BinaryWire(size - c.offset, data.substr(c.offset, c.delivered));
        std::thread feeder([&] { peer.Feed(wire); });
        PObject x = Target(path, c.offset);
        const int r = stream.Recv(peer.channel, x);
        feeder.join();
        EXPECT_EQ(r, c.offset + c.delivered == size ? PStream::ERR_OK : PStream::ERR_IO);
        EXPECT_EQ(follower.seen, c.seen);
        EXPECT_EQ(dvtest::ReadFile(path), data.substr(0, c.offset + c.delivered));
    }
}
