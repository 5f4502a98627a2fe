#pragma once

#include <cstdint>
#include <optional>

#include "client/core/handlers/internal/server-transport.h"
#include "client/eventdb/db-file-info.h"
#include "lib/fs/file.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

class EventContext;
class EventHandler;

// The network side of downloading one server change. A small file comes in
// one "download" (DownloadRequest::kSimpleDownloadLimit); larger content
// travels as a resumable transfer: the client takes a resume token from the server, and
// when the connection fails or times out, or the worker is paused, it keeps
// the request and the partly received reply in the process's resume cache,
// so that the next attempt for the same item continues from the bytes
// already received.
class DownloadExchange {
public:
    using Transport = ServerTransport;

    // with_privileges as for DownloadRequest. The default transport is a
    // request client of the context's connection with the worker's abort
    // flag and a reply time-out of 90 s.
    DownloadExchange(EventHandler& handler, bool with_privileges);
    void SetTransport(Transport transport) { this->transport = std::move(transport); }

    // The resume cache key of the item: session id, "Download", path.
    ustring GetResumeToken() const;
    bool IsDownloadResumable() const;

    // 0 with the reply (which may carry the server's "error"), or a
    // negative client error code.
    int StartNewDownload(const File& local, PObject& request, PObject& reply);
    int ResumeDownload(const File& local, PObject& request, PObject& reply);
    int Download(bool resumable, PObject& request, PObject& reply);
    int SimpleDownload(const PObject& request, PObject& reply);
    int ResumableDownload(PObject& request, PObject& reply);
    // Nothing once the token is in request; else the result to end with: 0
    // when the server answered with an error (now in reply), or the
    // transport's negative code.
    std::optional<int> GetResumeDownloadToken(PObject& request, PObject& reply);
    int ContinueResumeDownload(const PObject& request, PObject& reply);
    // The client error code of a reply's "error"."code", having set the
    // worker's action where the code asks for one.
    int HandleDownloadResponseError(unsigned int code);

private:
    // 0, or ERR_SYS after an ERROR line for a reply that is neither an
    // error nor names its version ("sync_id", "is_dir").
    int CheckReply(const PObject& reply);
    int Send(uint8_t command, const PObject& request, PObject& reply);

    EventHandler& handler;
    EventContext& context;
    const bool with_privileges;
    Transport transport;
};
