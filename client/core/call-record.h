#pragma once

#include <mutex>
#include <string>
#include <vector>

// The calls made on a component that is still a stand-in: each is kept, in
// order, and logged at DEBUG, so that the callers can be checked before the
// component does its real work.
class CallRecord {
public:
    // component: the log component of the stand-in; name: its class.
    CallRecord(const char* component, const char* name);

    // call: the operation and its arguments, as "AddWatch(/home/u/Drift, 7)".
    void Add(const std::string& call);
    std::vector<std::string> Calls() const;

private:
    const char* const m_component;
    const char* const m_name;
    std::vector<std::string> m_calls;
    mutable std::mutex m_lock;
};
