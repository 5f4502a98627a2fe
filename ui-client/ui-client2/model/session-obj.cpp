/*
 * Copies out one task's record, ids, status and error; no method here changes them after
 * construction, so updates need the private access that the friend BHManager has.
 */
#include "ui-client/ui-client2/model/session-obj.h"

SessionObj::SessionObj(const SessionInfo& info) : m_session_info(info) {}

void SessionObj::getSessionEntryInfo(SessionInfo& entry) const
{
    entry = m_session_info;
}

quint64 SessionObj::getSessionId() const
{
    return m_session_info.session_id;
}

quint64 SessionObj::getBelongConnId() const
{
    return m_session_info.conn_id;
}

SessionObj::SessionStatus SessionObj::getSessionStatus() const
{
    return m_status;
}

SessionObj::SessionError SessionObj::getSessionError() const
{
    return m_error;
}
