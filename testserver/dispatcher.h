#pragma once

#include <functional>
#include <string>
#include <vector>

#include "protocol/pstream.h"
#include "testserver/fault-plan.h"
#include "testserver/handler-table.h"
#include "testserver/request-log.h"
#include "testserver/server-channel.h"
#include "testserver/server-settings.h"

// Serves the requests of one connection, one after another: reads the
// header and the body the handler table expects, records the request,
// takes its fault and answers. A request cut off by its fault
// (cut_request_after) is recorded as far as it arrived and handed to its
// handler's cut keeper; then the connection ends. Until a "connect" has passed, only the
// requests that set a connection up are served; any other gets the session
// error. A request that has no handler is recorded
// and refused with an "error" (ERR_SERVER), so a client under test sees
// at once what the server does not know yet.
class Dispatcher {
public:
    // Where the files that requests carry are received (each deleted once
    // its request is answered): the folder, made on the first call; empty
    // when there is none, and such requests are refused.
    using ReceiveFolder = std::function<std::string()>;

    // connection: the connection's number in the request log.
    Dispatcher(const HandlerTable& table, FaultPlan& faults, RequestLog& log, const ServerSettings& settings,
               uint64_t connection, ReceiveFolder receive_folder);

    // Returns when the peer closes, breaks the protocol, or an answer ends
    // the connection.
    void Serve(ServerChannel& ch);

private:
    // The body after a header: 0 with handler (nullptr when unknown), the
    // request and its name; negative when it could not be read.
    int ReadBody(ServerChannel& ch, PStream& stream, unsigned char command, const Handler*& handler,
                 PObject& request, std::string& name) const;
    // taken: the received files the handler moved away.
    int Answer(ServerChannel& ch, PStream& stream, unsigned char command, const Handler* handler,
               const PObject& request, const Fault& fault, bool& connected,
               std::vector<std::string>& taken) const;
    // Records what arrived of a request its fault cut off and hands it to
    // the handler's cut keeper.
    void KeepCutRequest(bool tls, unsigned char command, const PObject& partial) const;
    // Deletes the files of the request's binaries in the receive folder,
    // but for those taken.
    void DeleteReceived(const PObject& request, const std::vector<std::string>& taken) const;

    const HandlerTable& m_table;
    FaultPlan& m_faults;
    RequestLog& m_log;
    const ServerSettings& m_settings;
    const uint64_t m_connection;
    const ReceiveFolder m_receive_folder_of;
    std::string m_receive_folder;
};
