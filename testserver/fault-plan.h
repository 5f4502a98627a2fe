#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// What the server does wrong while answering one request, in this order:
// it pauses delay_ms before each message of the answer (each keep-alive and
// the reply), sends keepalives keep-alive messages first, answers error in
// place of the real answer, and ends the connection once cut_after bytes of
// the answer have gone out (at the latest after the answer). A reply with
// file content may carry it with one byte flipped (corrupt).
struct Fault {
    static constexpr int64_t kNoCut = -1;
    // For alive and build: the server's own value stays.
    static constexpr int64_t kKeep = -1;
    // For alive: the reply carries no "alive" member at all.
    static constexpr int64_t kLeaveOut = -2;

    unsigned int keepalives = 0;
    unsigned int delay_ms = 0;
    // 0: none; negative: the client error code the client is to see;
    // positive: the server error number sent as it is.
    int error = 0;
    int64_t cut_after = kNoCut;
    // The "alive" of the reply (0 included), or kLeaveOut.
    int64_t alive = kKeep;
    // The build a "connect", "encrypt_channel" or "query_server_info" reply
    // reports.
    int64_t build = kKeep;
    // The "reason" of the error reply that error makes; empty: none.
    std::string reason;
    // The connection test's answer: its response code (1 is success), the
    // protocol version and the database id it reports.
    int64_t test_code = kKeep;
    int64_t protocol_version = kKeep;
    bool has_database_id = false;
    std::string database_id;
    // Members the reply goes out without, so a client meets a reply that
    // lacks what it reads.
    std::vector<std::string> drop;
    // The connection ends once this many bytes of the request's body have
    // arrived: a client cut off in the middle of a send.
    int64_t cut_request_after = kNoCut;
    // The number of bytes "resume_get_status" reports, whatever it holds.
    int64_t status_offset = kKeep;
    // The content a reply carries has one byte flipped.
    bool corrupt = false;
    // A pause before each piece of file content the answer sends, as a
    // slow line; 0: none.
    unsigned int pace_ms = 0;
};

// One line of a fault script:
//   command=connect keepalive=3 delay_ms=200 error=-7 cut_after=100 times=1
//   command=connect alive=0 build=4300
//   command=long_poll drop=changes,alive
//   command=resume_upload cut_request_after=1048576 times=1
//   command=resume_get_status status_offset=0
//   command=resume_download corrupt=1 times=1
//   command=auth error=0x1004 reason=disabled
//   command=test_connection test_code=0 protocol_version=69 database_id=X
//   command=download path=/poison.bin error=2
// alive=none leaves the reply's "alive" out; drop names members (comma
// between them) the reply goes out without.
// command names a request (its action, or the name of a request in
// sections) or a command byte; without it the rule matches every request.
// times limits the rule to the next so many matching requests. A rule
// without a fault lets its requests through untouched, so that
//   command=connect times=1
//   command=connect error=-6
// lets the first "connect" pass and refuses the ones after it.
struct FaultRule {
    static constexpr int kAlways = -1;

    std::string command;
    // Non-empty: only requests whose "path" member is this one (answers
    // only; a rule with a path cuts no request).
    std::string path;
    Fault fault;
    int times = kAlways;
};

// Parses one script line: 0, or -1 with the reason in error. Words that are
// not key=value, keys that are unknown or repeated, and values that are not
// numbers in range are refused.
int ParseFaultRule(const std::string& line, FaultRule& rule, std::string& error);
// Parses a whole script: blank lines and lines starting with "#" are skipped.
// 0, or -1 with the line number and reason in error.
int ParseFaultScript(const std::string& text, std::vector<FaultRule>& rules, std::string& error);

// The faults of a running server, shared by its connection threads. Rules
// are tried in order; the first that matches and has uses left applies.
class FaultPlan {
public:
    void Add(const FaultRule& rule);
    void Clear();
    // Replaces the rules with a script file's and follows the file: before
    // each request a changed file is read again, a removed one empties the
    // plan, and one that no longer parses keeps the rules it had (after a
    // WARNING). 0, or -1 with the reason in error (the rules stay as they were).
    int Follow(const std::string& path, std::string& error);

    // The fault for one request, using up one of its rule's times; a request
    // no rule matches gets the empty fault. Rules with cut_request_after are
    // left to TakeRequestCut.
    Fault Take(unsigned char command, const std::string& name, const std::string& path = std::string());
    // While a request arrives, once its name is known: the fault of the first
    // matching rule with cut_request_after, using up one of its times; false
    // when there is none.
    bool TakeRequestCut(unsigned char command, const std::string& name, Fault& fault);

private:
    struct FileStamp {
        bool present = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        bool operator==(const FileStamp& o) const;
    };
    static FileStamp Stamp(const std::string& path);
    static int Load(const std::string& path, std::vector<FaultRule>& rules, std::string& error);
    void Refresh();
    // The first rule with uses left that matches, among those that cut
    // requests or among the others.
    bool TakeFirst(unsigned char command, const std::string& name, const std::string& path, bool request_cut,
                   Fault& fault);

    std::mutex m_lock;
    std::vector<FaultRule> m_rules;
    std::string m_script;
    FileStamp m_stamp;
};
