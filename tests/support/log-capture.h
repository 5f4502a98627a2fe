#pragma once

#include <string>

#include <gtest/gtest.h>

#include "lib/log/logger.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// Sends the logger's output to a file for the life of the object, with the
// components of levels ("component=level" lines) logged up to their level;
// afterwards the logger writes warnings to standard error again.
class LogCapture {
public:
    explicit LogCapture(const std::string& levels) : m_levels(levels)
    {
        WriteFile(m_dir / "levels", levels);
        EXPECT_EQ(
            Logger::Initialize(Logger::FILE_LOGGER, (m_dir / "log").c_str(), (m_dir / "levels").c_str(), 50),
            0);
    }
    ~LogCapture()
    {
        // The logger keeps what a level file does not name: every component
        // goes back to warnings by name.
        std::string quiet;
        for (size_t start = 0, eq; (eq = m_levels.find('=', start)) != std::string::npos;) {
            quiet += m_levels.substr(start, eq - start) + "=4\n";
            const size_t nl = m_levels.find('\n', eq);
            start = nl == std::string::npos ? m_levels.size() : nl + 1;
        }
        WriteFile(m_dir / "levels", quiet);
        Logger::Initialize(Logger::STDERR_LOGGER, "", (m_dir / "levels").c_str(), 50);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return ReadFile(m_dir / "log"); }
    bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    const std::string m_levels;
    TempDir m_dir;
};

} // namespace dvtest
