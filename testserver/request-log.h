#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"

// One line per request received, appended to a file that tests read:
//   plain command=14 name=connect conn=3 ms=1765949101123 request={"action": "connect", "session": "***"}
// "plain" or "tls" is how the request arrived; name is the handler's (the
// action of a PObject request, "-" when there is none); conn numbers the
// server's connections from 1 in the order they were accepted; ms is when
// the request had arrived, in milliseconds since the epoch; the request
// shows its members with every secret masked, and control characters as
// \xNN so that one request stays one line.
class RequestLog {
public:
    // Opens path for appending, creating it 0600: 0, or a negative errno.
    int Open(const std::string& path);
    // Nothing is written before Open.
    void Write(bool tls, unsigned char command, const std::string& name, uint64_t connection,
               const PObject& request);
    // After the answer to a request that sends file content, once it went
    // out or the connection ended: the content bytes that went out,
    //   sent conn=3 of=resume_download sent_bytes=1048576
    void WriteSent(const std::string& name, uint64_t connection, uint64_t bytes);

    // The line Write appends, without its newline.
    static std::string Line(bool tls, unsigned char command, const std::string& name, uint64_t connection,
                            int64_t ms, const PObject& request);

private:
    // Writes one line whole.
    void Append(const std::string& line);

    std::mutex m_lock;
    DriftvaleApplication::UniqueFd m_fd;
};
