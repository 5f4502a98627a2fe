#pragma once

#include <string>
#include <vector>

namespace dvtest {

// Linked into a test program, this module stands in for the C library's
// syslog, vsyslog and their fortified forms, so that a test reads what the
// code under test logged: there is no syslog daemon here. A program that
// loads libraries at run time exports these (ENABLE_EXPORTS), so the loaded
// code logs here too. Safe from any thread.
struct SyslogLine {
    int priority;
    std::string text;
};

std::vector<SyslogLine> SyslogLines();
void ClearSyslog();
// How many recorded lines contain text (at priority, unless it is -1).
int CountSyslog(const std::string& text, int priority = -1);

} // namespace dvtest
