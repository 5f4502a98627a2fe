/*
 * Translates the daemon's event types into history actions and matches stored events against
 * probes.
 */
#include "ui-client/ui-client2/model/file-event.h"

using DriftvaleClient::FileAction;

FileAction FileEvent::eventTypeToOperation(int event_type, bool is_server)
{
    const int side = is_server ? DriftvaleClient::FA_SERVER : DriftvaleClient::FA_LOCAL;
    int kind = DriftvaleClient::FA_REMOVE;
    if (event_type == 1 || event_type == 3)
        kind = DriftvaleClient::FA_ADD;
    else if (event_type == 4)
        kind = DriftvaleClient::FA_RENAME;
    // Side and kind are combined as bits: type 3 on the server gives FA_SERVER | FA_ADD.
    return static_cast<FileAction>(side | kind);
}

bool FileEvent::operator==(const FileEvent& other) const
{
    return m_session_id == other.m_session_id &&
           (other.m_path.empty() || (m_path == other.m_path && m_opt == other.m_opt));
}
