/*
 * Runs one connection as a loop: a header is read, the body is decoded in the form its handler
 * expects, the request is logged, its fault is picked and an Exchange carries the answer out. The
 * connected flag and the PStream belong to Serve and span the requests of the connection, while
 * the handler, request, fault and list of taken files start afresh for each one. Received files
 * are deleted both after a failed read and after an answer. A nonzero result or a closed channel
 * ends the loop.
 */
#include "testserver/dispatcher.h"

#include <unistd.h>

#include <algorithm>
#include <functional>

#include "include/error-code.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-common.h"
#include "testserver/error-numbers.h"
#include "testserver/exchange.h"
#include "testserver/server-log.h"

namespace {

// The tag byte PStream opens a map with: a request of the current protocol
// starts so, while a request in sections starts with a section id (1 to 53).
constexpr uint8_t kMapTag = 0x42;

// The requests that set a connection up, and those of the desktop client,
// which carry their own authentication: served before "connect".
bool SetsConnectionUp(const std::string& name)
{
    static const char* const kNames[] = {
        "connect",         "encrypt_channel",   "request_ssl_2", "request_ssl",     "keep_alive",
        "test_connection", "query_server_info", "auth",          "query_user_info", "list",
        "list_version"};
    for (const char* known : kNames) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

} // namespace

Dispatcher::Dispatcher(const HandlerTable& table, FaultPlan& faults, RequestLog& log,
                       const ServerSettings& settings, uint64_t connection, ReceiveFolder receive_folder)
    : m_table(table), m_faults(faults), m_log(log), m_settings(settings), m_connection(connection),
      m_receive_folder_of(std::move(receive_folder))
{
}

// A command without a section reader carries an object; one with a section reader but no actions
// comes in sections. Where a command has both, the first byte decides, peeked rather than read
// because it belongs to the body. 0x42 is 66, above the section ids 1 to 53, so the two forms
// cannot be confused.
int Dispatcher::ReadBody(ServerChannel& ch, PStream& stream, unsigned char command, const Handler*& handler,
                         PObject& request, std::string& name) const
{
    const Handler* sections = m_table.FindSections(command);
    bool is_object = sections == nullptr;
    if (sections != nullptr && m_table.HasActions(command)) {
        uint8_t first = 0;
        const int r = ch.PeekByte(first);
        if (r != 0) {
            return r;
        }
        is_object = first == kMapTag;
    }
    if (!is_object) {
        handler = sections;
        name = sections->name;
        return sections->read(ch, request);
    }
    if (stream.Recv(ch, request) != 0) {
        return ERR_IO;
    }
    name = request["action"].asString().str();
    // The handler may be nullptr here and the result is still 0: a request with an unknown action
    // has been read completely, so the connection can go on after Answer refuses it.
    handler = m_table.FindAction(command, name);
    return 0;
}

// The order of the checks counts. An unknown command before "connect" gets kSessionMissing, and
// only a connected client learns that there is no handler. A fault's error is answered here when
// the handler has a numbering; a handler without one runs and has to carry the error itself.
int Dispatcher::Answer(ServerChannel& ch, PStream& stream, unsigned char command, const Handler* handler,
                       const PObject& request, const Fault& fault, bool& connected,
                       std::vector<std::string>& taken) const
{
    // Cut and pace are set before the Exchange can write, so they are in force from the first
    // byte, keep-alive messages included.
    if (fault.cut_after != Fault::kNoCut) {
        ch.CutAfter(static_cast<uint64_t>(fault.cut_after));
    }
    // Set for each request, so that the pace of an earlier request's fault does not carry over.
    ch.Pace(fault.pace_ms);
    Exchange ex(ch, stream, m_settings, command, request, fault, connected);
    int r = 0;
    // The handler's name is compared, not the request's action. admit_unconnected is also called
    // on a connected channel, where its result changes nothing.
    const bool admitted =
        handler != nullptr &&
        (SetsConnectionUp(handler->name) || (handler->admit_unconnected && handler->admit_unconnected(ex)));
    if (!connected && !admitted) {
        LOG_WARNING(kServerLog, "command %d (%s) before \"connect\", refused", command,
                    request["action"].asString().c_str());
        r = ex.Reply(Exchange::ErrorReply(kSessionMissing));
    } else if (handler == nullptr) {
        LOG_WARNING(kServerLog, "no handler for command %d (%s), refused", command,
                    request["action"].asString().c_str());
        r = ex.Reply(fault.error != 0 ? ex.FaultReply(ServerErrorNumber)
                                      : Exchange::ErrorReply(ServerErrorNumber(ERR_SERVER)));
    } else if (fault.error != 0 && handler->numbering != nullptr) {
        // The handler's answer function does not run, so a refused request has none of its
        // effects.
        r = ex.Reply(ex.FaultReply(handler->numbering));
    } else {
        r = handler->answer(ex);
    }
    if (fault.cut_after != Fault::kNoCut && !ch.IsClosed()) {
        // The answer was shorter than the cut: the connection still ends.
        ch.Close();
    }
    // The list is copied out because the Exchange ends with this call, while Serve still needs it
    // for DeleteReceived.
    taken = ex.taken();
    return r;
}

void Dispatcher::Serve(ServerChannel& ch)
{
    PStream stream;
    bool connected = false;
    for (;;) {
        // A client keeps its channel open between requests as long as the
        // keep-alive time lets it: wait for the next header without limit.
        ch.SetTimeout(0);
        unsigned short len = 0;
        unsigned char command = 0;
        unsigned char version = 0;
        if (ProtoReadHeader(ch, len, command, version) != 0) {
            return;
        }
        // The folder is asked for only after a header has come, so an idle connection makes none.
        // An empty result is asked for again at the next request.
        if (m_receive_folder.empty() && m_receive_folder_of) {
            m_receive_folder = m_receive_folder_of();
            stream.SetDefaultRecvLocation(m_receive_folder.c_str());
        }
        const bool tls = ch.IsTls();
        const Handler* handler = nullptr;
        PObject request;
        std::string name;
        // A fault may cut the request itself off: its rule is known once the
        // request's action has arrived (the first member of its body).
        Fault cut;
        bool has_cut = false;
        // The callback refers to request, cut and has_cut, so EndRequest has to come before they
        // leave scope at the end of this round.
        ch.BeginRequest([&]() -> int64_t {
            // Looked up through a const reference, so that asking for "action" adds no member to a
            // map that is still being filled.
            const PObject& arrived = request;
            if (!arrived["action"].isString()) {
                return ServerChannel::kUndecided;
            }
            has_cut = m_faults.TakeRequestCut(command, arrived["action"].asString().str(), cut);
            return has_cut ? cut.cut_request_after : ServerChannel::kNoCut;
        });
        // However slowly its bytes come, a request does not hold its thread
        // past the deadline.
        ch.StartDeadline(m_settings.request_timeout);
        const int r = ReadBody(ch, stream, command, handler, request, name);
        // Cleared whether or not the read succeeded: the deadline covers the request's arrival,
        // not its answer.
        ch.ClearDeadline();
        ch.EndRequest();
        if (r != 0) {
            if (ch.WasRequestCut()) {
                KeepCutRequest(tls, command, request);
            } else {
                LOG_WARNING(kServerLog, "command %d: the request could not be read (%s)", command,
                            GetErrorString(r));
            }
            // Comes after KeepCutRequest, so a cut keeper can still use the files that arrived.
            DeleteReceived(request, {});
            return;
        }
        m_log.Write(tls, command, name, m_connection, request);
        const PObject& asked = request;
        // A rule taken during arrival is used again instead of taking a second one. A request
        // shorter than its cut is thus answered under that same fault.
        const Fault fault = has_cut ? cut : m_faults.Take(command, name, asked["path"].asString().str());
        // The channel's count runs on across requests, so the difference is what this answer sent:
        // 5000 before and 7048 after logs 2048.
        const uint64_t sent_before = ch.FileBytesSent();
        std::vector<std::string> taken;
        const int answered = Answer(ch, stream, command, handler, request, fault, connected, taken);
        if (handler != nullptr && handler->sends_content) {
            m_log.WriteSent(name, m_connection, ch.FileBytesSent() - sent_before);
        }
        DeleteReceived(request, taken);
        if (answered != 0 || ch.IsClosed()) {
            return;
        }
    }
}

void Dispatcher::KeepCutRequest(bool tls, unsigned char command, const PObject& partial) const
{
    const std::string name = partial["action"].asString().str();
    LOG_NOTE(kServerLog, "command %d (%s) cut off by its fault while it arrived", command, name.c_str());
    m_log.Write(tls, command, name, m_connection, partial);
    // Looked up here because ReadBody returns on a failed Recv before it has set the handler.
    const Handler* handler = m_table.FindAction(command, name);
    if (handler != nullptr && handler->keep_cut) {
        handler->keep_cut(partial);
    }
}

void Dispatcher::DeleteReceived(const PObject& request, const std::vector<std::string>& taken) const
{
    // Without a folder the prefix below would be just "/", which matches each absolute path in the
    // request.
    if (m_receive_folder.empty()) {
        return;
    }
    // The closing slash keeps a neighbour out: the folder /tmp/r1 must not match /tmp/r10/file.
    const std::string prefix = m_receive_folder + "/";
    // A std::function, because the visitor calls itself for binaries nested in maps and arrays.
    const std::function<void(const PObject&)> visit = [&](const PObject& value) {
        if (value.isBinary()) {
            const std::string path = value.asBinary().path.str();
            if (path.compare(0, prefix.size(), prefix) == 0 &&
                std::find(taken.begin(), taken.end(), path) == taken.end()) {
                ::unlink(path.c_str());
            }
        } else if (value.isMap()) {
            for (const auto& member : value.asMap()) {
                visit(member.second);
            }
        } else if (value.isArray()) {
            for (const PObject& element : value.asArray()) {
                visit(element);
            }
        }
    };
    visit(request);
}
