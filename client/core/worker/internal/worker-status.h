/*
 * Holds the session, connection, path, kind of work, start time and abortable flag of one worker
 * as a copyable value. It has no lock of its own, so whoever shares it between threads must guard
 * both the setters and the copying.
 */
#pragma once

#include <cstdint>
#include <ctime>

#include "client/core/dispatcher/handler-types.h"
#include "ustring/ustring.h"

// What a worker is doing: a plain value, copied out under the worker's lock.
class WorkerStatus {
public:
    WorkerStatus() = default;
    // Assigns a fresh value, so a new field is reset too as long as it has an initialiser below.
    void Clear() { *this = WorkerStatus(); }

    bool IsAbortable() const { return is_abortable; }
    void SetAbortable(bool abortable) { is_abortable = abortable; }
    uint64_t GetSessionId() const { return session_id; }
    void SetSessionId(uint64_t id) { session_id = id; }
    uint64_t GetConnectionId() const { return connection_id; }
    void SetConnectionId(uint64_t id) { connection_id = id; }
    ustring GetPath() const { return path; }
    void SetPath(const ustring& p) { path = p; }
    WorkingType GetWorkingType() const { return working_type; }
    void SetWorkingType(WorkingType type) { working_type = type; }
    time_t GetStartTime() const { return start_time; }
    void SetStartTime(time_t time) { start_time = time; }

private:
    bool is_abortable = false;
    uint64_t session_id = 0;
    uint64_t connection_id = 0;
    ustring path;
    WorkingType working_type = W_TYPE_NONE;
    time_t start_time = 0;
};
