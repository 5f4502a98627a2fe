#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "protocol/pobject.h"
#include "testserver/change-log.h"
#include "testserver/content-store.h"
#include "testserver/handler-table.h"
#include "testserver/private-folder.h"
#include "testserver/state-file.h"

class Exchange;

// The requests that take a new version of a path from a client:
//   "upload" (SCMD_EVT_RECV_4) and "resume_upload" (SCMD_RESUME_TRANSFER,
//     with the "_resume_token" of a "resume_get_token"): the request's base
//     ("sync_id") must be the path's current version, else 0x9002; a
//     non-zero base of a path the view no longer has gives 0x9001. The
//     content is the base's when "file" is absent or says "refer" 1, the
//     store's content of "file_id" when it names one, the base patched
//     with "data" when "is_delta" is 1, else "data" itself; unless its MD4
//     and size are the request's "hash" and "size" the answer is 0x9000
//     and nothing is kept. An accepted version enters the change log (the
//     pull hands it back with the sync id the reply gives, so the client
//     sees its own upload as an echo) with the request's "mtime" and
//     "exec_bit" (or the base's, where the request refers to them) and the
//     base's other records; the reply carries "sync_id", "max_id",
//     "is_dir", "file", "mtime", "exec_bit", the owner, ACL and share
//     records, and the share hash as "share_privilege"."hash".
//   "upload" with "dry_run" 1: stores nothing; the base is checked as
//     above, and "file"."file_id" is non-zero when the store holds content
//     of the request's "hash" (any path, any view).
//   "resume_get_status" (SCMD_RESUME_TRANSFER): {"file": {"offset"}}, the
//     bytes of data the token holds (a fault's status_offset reports its
//     own number). A "resume_upload" cut off mid-send leaves its bytes with
//     the token; the next one's data continues at the offset last reported.
// A token the server did not give for the view gives 0xB001. The file ids
// of dry runs are kept in the server's state ("file_id" entries) before
// the reply names them; the bytes a token holds are not: after a restart
// its status is 0 and the next send starts over. The bytes of a received
// content of at most ContentStore::kUnsyncedLimit go into the state
// ("content" entries) beside its record, so that one fdatasync makes both
// durable and the store's copy needs no fsync of its own.
class UploadService {
public:
    // Whether token is a resume token the server gave for the view.
    using TokenCheck = std::function<bool(const std::string& token, uint64_t view_id)>;

    UploadService(ChangeLog& changes, ContentStore& store, StateFile& state, TokenCheck known_token);
    UploadService(const UploadService&) = delete;
    UploadService& operator=(const UploadService&) = delete;

    int AnswerUpload(Exchange& ex);
    int AnswerResumeUpload(Exchange& ex);
    int AnswerResumeStatus(Exchange& ex);
    // The part of a "resume_upload" that arrived before its connection
    // ended: its data stays with its token.
    void KeepCutRequest(const PObject& partial);

private:
    // What a token holds of a resumable upload's data.
    struct Held {
        std::string path;
        // Where the next send's data starts: the offset last reported.
        uint64_t resume_at = 0;
    };

    // The answer to a request whose data is in the file data (empty when it
    // carried none); data_taken tells that the store took the file away.
    PObject Take(const PObject& request, const std::string& data, bool& data_taken);
    // 0 when base_id is the path's current version, with its record in
    // current; else the error number.
    unsigned int CheckBase(uint64_t view_id, const std::string& path, uint64_t base_id,
                           PObject& current) const;
    // The new content described by the request's "file", stored: 0 with
    // content set (and in kept the state entry its record must come with,
    // if any), or the error number. data_taken as for Take.
    unsigned int Content(const PObject& request, const std::string& data, const PObject& base,
                         ContentStore::Content& content, PObject& kept, bool& data_taken);
    // The file id the dry run names content by.
    uint64_t FileId(const std::string& md4);
    // The state entry that keeps a small content's bytes (as read when it
    // was measured), written and synced in one piece with the record that
    // names it: how the store may then adopt the file.
    ContentStore::Durability KeepSmall(const std::string& bytes, const ContentStore::Content& content,
                                       PObject& kept);
    // Appends the bytes of data to the token's, after those it held at its
    // last reported offset: 0 with the held file, or -1.
    int Receive(const std::string& token, const std::string& data, std::string& held);
    // A new file name in the work folder; empty after a WARNING.
    std::string WorkPath(const char* stem);

    ChangeLog& m_changes;
    ContentStore& m_store;
    StateFile& m_state;
    const TokenCheck m_known_token;
    std::mutex m_lock;
    std::map<std::string, Held> m_held;
    std::map<std::string, uint64_t> m_file_ids;
    std::map<uint64_t, std::string> m_file_md4;
    std::mutex m_work_lock;
    uint64_t m_work_count = 0;
    PrivateFolder m_work;
};

// Adds the three requests to the table (and keeps the bytes of a cut
// "resume_upload"), answered by one service that lives as long as the
// table's handlers.
void RegisterUploadHandlers(HandlerTable& table, ChangeLog& changes, ContentStore& store, StateFile& state,
                            UploadService::TokenCheck known_token);
