#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "protocol/pobject.h"
#include "testserver/change-log.h"
#include "testserver/content-store.h"
#include "testserver/delta-cache.h"
#include "testserver/handler-table.h"
#include "testserver/private-folder.h"
#include "testserver/resume-tokens.h"

class Exchange;

// The requests that send a path's current version to a client:
//   "download" (SCMD_EVT_SEND_2) and "resume_download" (SCMD_RESUME_TRANSFER,
//     with the "_resume_token" of a "resume_get_token"): the version's
//     record with every record it has ("is_dir", "sync_id", "max_id",
//     "mtime", "exec_bit", "unix_perm", ...), and for a file "file"
//     {"hash": MD4 of the whole version, "size", "is_delta", "data"}. The
//     data starts at the request's "file"."offset"; it is a delta against
//     the version the request's "sync_id" names when the server holds that
//     one and the delta is smaller, else the whole content. When the client
//     holds the current version already, "sync_id" is the request's and no
//     data goes out. A path without a record, or removed, gives 0x8001.
//   "resume_get_token" (SCMD_RESUME_TRANSFER): {"resume_token"}. Its first
//     "resume_download" pins the version and its data to the token; later
//     ones with the token get the rest of the same bytes, however the path
//     changed. An unknown token (or another view's) gives 0xB001.
// A fault's corrupt=1 flips one byte of the data sent.
class DownloadService {
public:
    // tokens: the resume tokens of the server, shared with the uploads.
    DownloadService(const ChangeLog& changes, const ContentStore& store,
                    std::shared_ptr<ResumeTokens> tokens);
    DownloadService(const DownloadService&) = delete;
    DownloadService& operator=(const DownloadService&) = delete;

    int AnswerDownload(Exchange& ex);
    int AnswerGetToken(Exchange& ex);
    int AnswerResumeDownload(Exchange& ex);

private:
    // What goes out for the request's path now: 0, or the error number to
    // answer with.
    unsigned int Choose(const PObject& request, ResumeTokens::Pinned& choice);
    // Sends the chosen version from the request's offset.
    int Send(Exchange& ex, const ResumeTokens::Pinned& choice);
    // A copy of length bytes of data from offset, one byte flipped, in the
    // scratch folder: its path, or empty after a WARNING.
    std::string CorruptCopy(const std::string& data, uint64_t offset, uint64_t length);

    const ChangeLog& m_changes;
    const ContentStore& m_store;
    DeltaCache m_deltas;
    const std::shared_ptr<ResumeTokens> m_tokens;
    std::mutex m_scratch_lock;
    PrivateFolder m_scratch;
};

// Adds the three requests to the table, answered by one service that lives
// as long as the table's handlers.
void RegisterDownloadHandlers(HandlerTable& table, const ChangeLog& changes, const ContentStore& store,
                              std::shared_ptr<ResumeTokens> tokens);
