#pragma once

#include <mutex>
#include <string>

#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"

// One line per request received, appended to a file that tests read:
//   plain command=14 name=connect request={"action": "connect", "session": "***"}
// "plain" or "tls" is how the request arrived; name is the handler's (the
// action of a PObject request, "-" when there is none); the request shows
// its members with every secret masked, and control characters as \xNN so
// that one request stays one line.
class RequestLog {
public:
    // Opens path for appending, creating it 0600: 0, or a negative errno.
    int Open(const std::string& path);
    // Nothing is written before Open.
    void Write(bool tls, unsigned char command, const std::string& name, const PObject& request);

    // The line Write appends, without its newline.
    static std::string Line(bool tls, unsigned char command, const std::string& name, const PObject& request);

private:
    std::mutex m_lock;
    DriftvaleApplication::UniqueFd m_fd;
};
