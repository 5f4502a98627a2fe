#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "lib/channel/channel.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

// Writes one PObject to a Channel and reads one back, in the single wire
// format of the system: a tag byte and a body per value, numbers big-endian,
// strings with a 16-bit count, containers closed by 0x40, binaries as a
// 64-bit count followed by the bytes of a file region, which stream between
// the file and the channel and never pass through memory.
//
// One PStream serves one conversation at a time on one thread; other threads
// may call GetStatus to show the progress of the transfer that is running.
// After any failure the channel is at an undefined position: close it.
class PStream {
public:
    enum {
        ERR_OK = 0,
        ERR_SYS = -1,      // a binary's local file cannot be opened or created
        ERR_IO = -2,       // a channel operation or a file transfer failed
        ERR_TIMEOUT = -3,  // (not raised here)
        ERR_DISKFULL = -4, // the received file's disk or quota is full
        ERR_STREAM = -5,   // malformed input
        ERR_INPUT = -6,    // a string too long for its 16-bit count is to be sent
        ERR_FBIG = -7      // the received file would outgrow what the file system allows
    };

    // Arrays and maps nested deeper than this are refused on receipt, so
    // that no peer can exhaust the stack.
    static constexpr size_t kMaxDepth = 64;
    // What one received message may build, by default: values (every null,
    // integer, string, binary, array and map, keys included) and the memory
    // they take. A value costs several times its wire size (an empty map, 2
    // bytes on the wire, near 100 in memory), so without a bound a peer
    // could make a reader hold gigabytes. The defaults suit the local
    // messages between the programs (commands, replies, notices), which are
    // a few kilobytes; a reader that may receive more, such as a server's
    // change list, sets its own budget (see SetRecvLimits).
    static constexpr size_t kDefaultMaxRecvValues = size_t(1) << 20;
    static constexpr size_t kDefaultMaxRecvBytes = size_t(64) << 20;

    // Accumulates the chunks of one file transfer into the stream's counters.
    class FileTransferProgressReporter : public Channel::ProgressReporter {
    public:
        explicit FileTransferProgressReporter(PStream* s) : stream(s) {}
        void Report(uint64_t n) override;
        void SetPath(const ustring& p) { path = p; }
        void SetLength(uint64_t n) { length = n; }

    private:
        PStream* stream;
        ustring path;
        uint64_t length = 0;
    };

    // Sees a received binary's bytes as they reach its file: Begin once the
    // file is open (offset: where the region starts, length: its bytes),
    // Stored each time the file holds its bytes up to `end` (counted from
    // the file's start), End when the region is over, whole or not. All on
    // the stream's thread, with fd open from Begin to End.
    class ReceiveFollower {
    public:
        virtual ~ReceiveFollower() = default;
        virtual void Begin(int fd, const ustring& path, uint64_t offset, uint64_t length) = 0;
        virtual void Stored(uint64_t end) = 0;
        virtual void End(bool whole) = 0;
    };
    // Each step a followed region is received in: what the follower reads
    // back lags the receipt by at most this. A hashing follower keeps one
    // step in flight while the next arrives, so a step of its chunk's size
    // lets the two overlap best.
    static constexpr uint64_t kFollowStep = uint64_t{1} << 20;

    PStream() = default;
    PStream(const PStream&) = delete;
    PStream& operator=(const PStream&) = delete;

    // Writes x and flushes the channel: 0 or a result code.
    int Send(Channel& ch, const PObject& x);
    // Reads one value into x. Where x already holds a value of the kind that
    // arrives, it directs the receipt: maps keep members that were not sent,
    // arrays get the elements appended, and a binary's path and offset say
    // where its bytes go. 0 or a result code.
    int Recv(Channel& ch, PObject& x);
    // The budget of every later Recv: past either bound the message is
    // refused with ERR_STREAM and what it had built is freed.
    void SetRecvLimits(size_t max_values, size_t max_bytes);
    // The private folder (created 0700 when missing) for received binaries
    // whose receiver named no file. Without one such binaries are refused.
    // A non-empty spread names a private folder inside it that takes them
    // instead (made too), so that streams receiving side by side create
    // their files in folders of their own rather than queue on the lock of
    // one; neither folder is reached through a link.
    void SetDefaultRecvLocation(const ustring& path, const ustring& spread = ustring());
    // The follower of the binaries later Recv calls store (not owned), or
    // nullptr for none.
    void SetReceiveFollower(ReceiveFollower* follower) { receive_follower = follower; }
    // The key path of the value in transfer ("a.x") and the byte counters of
    // its file transfer; safe from any thread.
    void GetStatus(ustring& item, uint64_t& sent, uint64_t& size);
    // The latest file region moved under the key path ResetFileProgress
    // named: the bytes it reached and the size it ends at (its offset
    // included). Unlike GetStatus it stays after the message, while its
    // reply is awaited; safe from any thread.
    void GetFileProgress(uint64_t& moved, uint64_t& size);
    void ResetFileProgress(const ustring& key);
    static void GetVersion(unsigned& major, unsigned& minor, unsigned& mini);

private:
    int SendObject(Channel& ch, const PObject& x);
    int SendNull(Channel& ch);
    int SendInteger(Channel& ch, PObject::integer_type value);
    int SendString(Channel& ch, const ustring& value);
    int SendBinary(Channel& ch, const PObject::binary_type& value);
    int SendArray(Channel& ch, const PObject::array_type& value);
    int SendMap(Channel& ch, const PObject::map_type& value);

    int RecvObject(Channel& ch, PObject& x);
    int RecvTag(Channel& ch, uint8_t& tag);
    int RecvDispatch(Channel& ch, uint8_t tag, PObject& x);
    int RecvNull(Channel& ch);
    int RecvInteger(Channel& ch, PObject::integer_type& value);
    int RecvString(Channel& ch, ustring& value);
    int RecvBinary(Channel& ch, PObject::binary_type& value);
    int RecvArray(Channel& ch, PObject::array_type& value);
    int RecvMap(Channel& ch, PObject::map_type& value);
    // Steps of RecvBinary up to the receipt of the bytes; received counts
    // what was stored.
    int RecvFileRegion(Channel& ch, PObject::binary_type& value, uint64_t count, uint64_t& received);
    // The region in steps of kFollowStep, the follower told of each.
    int RecvFollowed(Channel& ch, int fd, const ustring& path, uint64_t offset, uint64_t count,
                     Channel::ProgressReporter& reporter, uint64_t& received);
    // A new file in the receive folder for a binary that names none: the
    // descriptor, or -1.
    int CreateRecvFile(ustring& path);
    int Skip(uint8_t tag);
    // Counts values and the memory they take against the budget of the
    // message: false (logged once) when it goes past it.
    bool Charge(size_t values, size_t bytes);

    // Counts one more level of nesting for the trace and the depth limit.
    class Nesting {
    public:
        explicit Nesting(PStream& s) : stream(s) { ++stream.indent; }
        ~Nesting() { --stream.indent; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        PStream& stream;
    };

    // The member key of the value that follows, on the history while it moves.
    void PushKey(const ustring& key);
    void PopKey();
    // One line of the debug trace at the current depth: text between two
    // quotes (which may be empty). Values under a secret key show masked.
    void Trace(const char* text, const char* quote = "") const;
    void TraceValue(const char* text, const char* quote) const;
    void TraceInteger(uint64_t value) const;
    // A failed channel operation: logged, and ERR_IO.
    static int ChannelFailure(int code);

    void UpdateStatus(uint64_t sent, uint64_t size);
    void ClearHistory();
    ustring GetHistory();
    // The history's keys joined by "."; under status_lock, or on the
    // stream's own thread, which alone changes the history.
    ustring JoinedHistory() const;
    void DumpHistory();

    // Each key with whether it names a secret, so that taking it off costs
    // neither a copy nor a second look.
    std::vector<std::pair<ustring, bool>> history;
    uint64_t total_size = 0;
    uint64_t total_sent = 0;
    uint64_t file_moved = 0;
    uint64_t file_size = 0;
    ustring file_key;
    std::mutex status_lock;
    size_t indent = 0;
    // Keys on the history that name secrets; only this stream's thread
    // touches it.
    size_t secret_keys = 0;
    ustring recv_path;
    ustring recv_spread;
    ReceiveFollower* receive_follower = nullptr;
    size_t max_recv_values = kDefaultMaxRecvValues;
    size_t max_recv_bytes = kDefaultMaxRecvBytes;
    // What the message being received has built so far.
    size_t recv_values = 0;
    size_t recv_bytes = 0;
    bool over_budget = false;
};
