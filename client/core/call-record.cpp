/*
 * Appends each call to a list under a lock and logs it once the lock is released.
 */
#include "client/core/call-record.h"

#include "lib/log/logger.h"

CallRecord::CallRecord(const char* component, const char* name) : m_component(component), m_name(name) {}

void CallRecord::Add(const std::string& call)
{
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_calls.push_back(call);
    }
    LOG_DEBUG(m_component, "%s::%s", m_name, call.c_str());
}

std::vector<std::string> CallRecord::Calls() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    // Copied while the lock is held, so later calls do not alter the caller's list.
    return m_calls;
}
