#pragma once

#include <cstdint>
#include <string>

// The per-user folders of the desktop client, all under the install root
// (GetInstallRoot: ROOT, normally "~/.Driftvale"), as built, links not
// resolved.

// ROOT/data: databases, configuration, session folders.
std::string DataPath();
// ROOT/Driftvale.app: the program copy with its default filter files.
std::string AppPath();
// DATA/session/<id>: a session's databases and filter files.
std::string SessionFolderPath(uint64_t session_id);
