#pragma once

#include <string>

#include "lib/log/logger.h"
#include "tests/support/temp-dir.h"

namespace clientdbtest {

// Sends every line of the two database components, DEBUG included, to a
// file the test reads back.
class LogCapture {
public:
    LogCapture()
    {
        dvtest::WriteFile(m_dir / "levels", "system_db_debug=7\nhistory_db_debug=7\n");
        Logger::Initialize(Logger::FILE_LOGGER, ustring(m_dir / "log"), ustring(m_dir / "levels"), 2);
    }
    // Back to warnings on standard error for the tests that follow.
    ~LogCapture()
    {
        dvtest::WriteFile(m_dir / "levels", "system_db_debug=4\nhistory_db_debug=4\n");
        Logger::Initialize(Logger::STDERR_LOGGER, ustring(), ustring(m_dir / "levels"), 0);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return dvtest::ReadFile(m_dir / "log"); }

private:
    dvtest::TempDir m_dir;
};

} // namespace clientdbtest
