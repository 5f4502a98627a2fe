#pragma once

#include <string>

#include "testserver/change-log.h"

// Writes the server's current tree to path, for a test to read what the
// server holds: one JSON object per line, sorted by view, then path,
//   {"view_id", "path", "is_dir", "size", "hash", "exec_bit", "mtime", "sync_id"}
// for every path not removed ("/" included), taken from its latest record
// (0 and "" for what the record lacks); the line of "/" also has the view's
// newest sync id, a removal's included, as "last_sync_id". The file is written under a
// temporary name beside it and renamed, so a reader sees it whole or not
// at all. 0, or -1 with the reason in error.
int WriteManifest(const ChangeLog& log, const std::string& path, std::string& error);
