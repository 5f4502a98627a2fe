#pragma once

#include <cstdint>
#include <optional>

#include "client/core/filters/filter-context.h"

class EventContext;
class EventHandler;

// Whether a path of a session may be synchronised: the one chain of rules
// that every handler, walk and the detector asks. The system's rules come
// first, then the session's (white list, black list, server profiles), then
// for a file the size limits its mode takes.
class SyncGate {
public:
    // What is being asked, which decides the rules taken.
    enum class Mode {
        // The detector's narrower test before an event is queued: the
        // system's rules, and of the session's only its prefix and path
        // rules; the workers' filters apply the rest.
        kDetect,
        // The path rules alone: a walk's entry, a server removal.
        kPath,
        // A local change going to the server (an upload, a rename's
        // destination): the path rules, then the system's, the session's
        // and the server's size limits.
        kUpload,
        // A server change coming to the disk: kUpload's rules, then the
        // largest file the session's file system holds.
        kDownload,
        // A local change to a file already synced (its removal, a rename's
        // source): the path rules, then the session's and the server's size
        // limits.
        kSynced,
    };

    // A WARNING line of a handler, a printf format that takes the worker's
    // id first where it names the worker, then the path and the code.
    struct Line {
        const char* format;
        bool names_worker = false;
    };
    // The lines a handler writes for each rule that can block it: handlers
    // have always worded them each in their own way.
    struct Lines {
        Line system_path;
        Line session_path;
        Line system_size;
        Line session_size;
        Line server_size;
        // Takes the path only.
        Line file_system;
    };

    // The lines of a change to a file already synced (its removal sent to
    // the server, a rename's source), worded alike by both handlers.
    static const Lines kSyncedLines;

    // The path rules of mode on the path of context, for a walk or the
    // detector. A blocked path gets the line "path '…' blacked by system
    // (or common) filter in <asker> (reason: code)": DEBUG among the
    // detector's lines, which come with every change, INFO otherwise.
    static bool Passes(FilterContext& context, Mode mode, const char* asker);

    // A handler's test of the path of context (its own, or one made for
    // another path of its event) and, for a file, of its size: none for a
    // folder. false with code set to the blocking rule's (a system rule's
    // in its system form), after the rule's line of lines.
    static bool Passes(EventHandler& handler, EventContext& context, Mode mode, std::optional<uint64_t> size,
                       const Lines& lines, int& code);

    // The size of the file the event database records at the path of
    // context: none for a folder event or a path without a record.
    static std::optional<uint64_t> RecordedSize(EventContext& context);

    // Whether the handler's session is read-only, after an INFO line.
    static bool IsReadOnly(EventHandler& handler);
};
