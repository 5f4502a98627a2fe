#pragma once

#include "client/event/event.h"
#include "client/eventdb/db-file-info.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

// The complete event-table records a server change ends in, each built from
// the previous record and what the change tells: the session's root folder
// (from the event alone), a fake download event (the server's new ids and
// server-side attributes over the recorded state), and a finished download
// (the recorded state updated from the download reply).
namespace DownloadRecord {

DBFileInfo ForRootFolder(const Event& event);
DBFileInfo ForFakeEvent(const Event& event, const DBFileInfo& old);
// path is the event's relative path; sign_file the new signature file, or
// empty to keep the recorded one. An "mtime" or "exec_bit" record that
// refers to the base keeps the base's value. A folder's own exec bit is 1,
// the one its placing gives it; the server's stays in the server column.
DBFileInfo ForDownload(const PObject& response, const DBFileInfo& old, const ustring& path,
                       const ustring& sign_file);

} // namespace DownloadRecord
