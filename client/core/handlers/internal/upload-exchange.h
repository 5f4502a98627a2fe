#pragma once

#include <optional>

#include "client/core/handlers/internal/server-transport.h"
#include "client/core/resume/resume-trans-mgr.h"
#include "lib/fs/temp-file.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

class EventContext;
class EventHandler;

// The network side of one upload. An item of at most 512 KiB goes in one
// "upload". A larger file is resumable: the client takes a resume token,
// asks in a dry run whether the server already holds content of the same
// digest (and then only refers to it), and sends with "resume_upload".
// When that fails through a time-out or an I/O error, or while the worker
// is paused, the request, the reply and the new signature file wait in the
// process's resume cache; the next attempt asks the server how many bytes
// it holds and sends only the rest.
class UploadExchange {
public:
    // GetResumeUploadStatus: the server holds more than the request's data
    // region reaches, so the cached request no longer describes what it has.
    static constexpr int STATUS_BEYOND_REGION = 2;

    explicit UploadExchange(EventHandler& handler);
    void SetTransport(ServerTransport transport) { this->transport = std::move(transport); }

    // The resume cache key of the item: session id, "Upload", path.
    ustring GetResumeToken() const;
    bool IsEventResumable() const;

    // 0 with the reply (which may carry the server's "error"), or a
    // negative client error code.
    int SimpleUpload(const PObject& request, PObject& reply);
    int StartNewResumeUpload(PObject& request, PObject& reply, TempFile& signature);
    int ContinueResumeUpload(const PObject& request, PObject& reply);
    // Nothing once done (the token in request; the dry run's answer taken
    // in); else the result to end with: 0 when the server answered with an
    // error (now in reply), or the transport's negative code.
    std::optional<int> GetResumeUploadToken(PObject& request, PObject& reply);
    std::optional<int> DryRunResumeUpload(PObject& request, PObject& reply);
    // 1 done, with the request's data region starting at the bytes the
    // server holds; 0 the server answered with an error (now in reply);
    // STATUS_BEYOND_REGION; or the transport's negative code.
    int GetResumeUploadStatus(PObject& request, PObject& reply);

    // Whether a transfer that failed with r waits in the cache.
    bool KeepsForResume(int r) const;
    void SaveResumeInformation(const PObject& request, const PObject& reply, const ustring& signature_path);
    // 0 with the item's cached job moved out, -1 when there is none.
    int TakeJob(ResumeTransMgr::CachedJob& job);

private:
    int Send(uint8_t command, const PObject& request, PObject& reply, AbortScope scope);

    EventHandler& handler;
    EventContext& context;
    ServerTransport transport;
};
