#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "protocol/pobject.h"
#include "testserver/state-file.h"

// The resume tokens "resume_get_token" hands out, each for one view. A
// token is free until the first "resume_download" that carries it; that
// one pins to it the version it sends and the form of its data (the whole
// content or a delta), so every later request with the token gets the same
// bytes from its offset on, whatever the path went through meanwhile.
// Tokens live as long as the server's state: each one given and each pin
// is written to the state file before the reply that tells of it goes out,
// and comes back when the server starts again on it ("token" and "pin"
// entries). They are not synced: a server killed keeps what it wrote, and
// one whose machine stopped may lose the last ones, which costs a client
// no more than a transfer started again (an unknown token is refused, and
// bytes of another version fail the client's digest check). Safe to use
// from every connection thread at once.
class ResumeTokens {
public:
    // What a pinned token sends.
    struct Pinned {
        std::string path;
        // The version's record as the reply carries it.
        PObject record;
        // The file whose bytes are the reply's data: the content in the
        // store, or a delta; empty when the client held this version.
        std::string data;
        bool is_delta = false;
    };
    enum class State { kUnknown, kFree, kPinned };

    explicit ResumeTokens(StateFile& state);
    ResumeTokens(const ResumeTokens&) = delete;
    ResumeTokens& operator=(const ResumeTokens&) = delete;

    // A new token of the view.
    std::string Issue(uint64_t view_id);
    // Whether token is one of the view's, and what it pins (set when
    // kPinned).
    State Find(const std::string& token, uint64_t view_id, Pinned& pinned) const;
    // Pins a free token; one pinned already keeps what it had.
    void Pin(const std::string& token, const Pinned& pinned);

private:
    struct Token {
        uint64_t view_id = 0;
        bool pinned = false;
        Pinned what;
    };

    int RestoreToken(const PObject& value, std::string& error);
    int RestorePin(const PObject& value, std::string& error);

    StateFile& m_state;
    mutable std::mutex m_lock;
    std::map<std::string, Token> m_tokens;
    uint64_t m_issued = 0;
};
