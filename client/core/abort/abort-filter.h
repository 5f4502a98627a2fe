#pragma once

#include <cstdint>
#include <string>

// Which running work a command aborts: that of one session, of one
// connection, of every session (id 0) or every connection (id 0), or the
// union of a session's and a connection's. An empty filter matches nothing.
struct AbortFilter {
    uint64_t sess_id = 0;
    uint64_t conn_id = 0;
    bool sess_id_set = false;
    bool conn_id_set = false;

    void SetSession(uint64_t id)
    {
        sess_id = id;
        sess_id_set = true;
    }
    void SetConnection(uint64_t id)
    {
        conn_id = id;
        conn_id_set = true;
    }
    bool MatchSession(uint64_t id) const { return sess_id_set && (sess_id == 0 || id == sess_id); }
    bool MatchConnection(uint64_t id) const { return conn_id_set && (conn_id == 0 || id == conn_id); }
    // For log lines: "sess 3", "conn 7", "sess 3, conn 7" or "nothing".
    std::string Describe() const
    {
        std::string text;
        if (sess_id_set)
            text = "sess " + std::to_string(sess_id);
        if (conn_id_set)
            text += (text.empty() ? "" : ", ") + std::string("conn ") + std::to_string(conn_id);
        return text.empty() ? "nothing" : text;
    }
};
