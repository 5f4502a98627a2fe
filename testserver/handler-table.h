#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "protocol/pobject.h"
#include "testserver/error-numbers.h"

class Exchange;
class ServerChannel;

// Answers one request: 0 to go on with the connection, negative to end it.
using Answer = std::function<int(Exchange&)>;
// Reads the sections that follow a header into a map for the log and the
// answer: 0, or negative to end the connection.
using SectionReader = std::function<int(ServerChannel&, PObject& decoded)>;
// Turns a fault's error into the number an answer carries (error-numbers.h).
using ErrorNumbering = unsigned int (*)(int error);
// Whether a request may be served on a connection that has not passed
// "connect": the desktop client's requests carry their own session.
using Admission = std::function<bool(const Exchange&)>;
// Given what arrived of a request whose connection ended in the middle of
// it (the members before the cut, a binary with the bytes received).
using CutKeeper = std::function<void(const PObject& partial)>;

// The reader of a request that carries no sections of its own.
int ReadNothing(ServerChannel&, PObject& decoded);

struct Handler {
    // The action, or the name of a request in sections; faults and the
    // request log name requests by it.
    std::string name;
    // Empty for a request of the current protocol, whose body is one PObject.
    SectionReader read;
    Answer answer;
    // Set for PObject requests: a fault's error is answered by the server
    // itself with an "error" map numbered so, and answer is not called.
    // Unset: answer carries the error its own way (Exchange::error).
    ErrorNumbering numbering = nullptr;
    // Set when what arrived of a cut request matters to the server (the
    // bytes a resumable upload sent before its connection ended).
    CutKeeper keep_cut;
    // Set: served before "connect" when it admits the request.
    Admission admit_unconnected;
    // Its answers send file content: the request log gets the bytes sent.
    bool sends_content = false;
};

// The requests the server knows, by command byte and action. A command may
// have PObject actions and one request in sections at once (the two forms
// of the TLS request share a command); the first byte after the header
// tells them apart. Adding a request is one call; adding one again replaces
// the earlier answer.
class HandlerTable {
public:
    void AddAction(unsigned char command, const std::string& action, Answer answer,
                   ErrorNumbering numbering = ServerErrorNumber);
    // A PObject request whose answers send file content (Handler::sends_content).
    void AddContentAction(unsigned char command, const std::string& action, Answer answer);
    void AddSections(unsigned char command, const std::string& name, SectionReader read, Answer answer);
    // The keeper of a PObject request cut off while it arrived.
    void AddCutKeeper(unsigned char command, const std::string& action, CutKeeper keep);
    // Lets a PObject request through before "connect" when admit says so.
    void AddAdmission(unsigned char command, const std::string& action, Admission admit);

    // nullptr when the table has no such request.
    const Handler* FindAction(unsigned char command, const std::string& action) const;
    const Handler* FindSections(unsigned char command) const;
    bool HasActions(unsigned char command) const;

private:
    std::map<std::pair<unsigned char, std::string>, Handler> m_actions;
    std::map<unsigned char, Handler> m_sections;
};
