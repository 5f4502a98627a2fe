#pragma once

#include <map>
#include <string>

#include "tests/support/temp-dir.h"

namespace dvtest {

// A client.conf in a temporary folder whose every path lies in that folder:
// no daemon under test touches the shared default locations. Logging of the
// daemon's components goes to "daemon.log" up to DEBUG; the system filter
// is an empty, valid filter file.
class DaemonConfig {
public:
    DaemonConfig()
    {
        WriteFile(m_dir / "levels",
                  "client_debug=7\nipc=7\nchannel_ui_debug=7\nworker_debug=7\nsyncer_debug=7\n"
                  "detector_debug=7\nlong_poll_manager_debug=7\nconnection_debug=7\n");
        WriteFile(m_dir / "system.filter", "[Version]\nmajor = 1\nminor = 1\n");
        values = {
            {"pid_file_path", m_dir / "daemon.pid"},         {"log_file_path", m_dir / "daemon.log"},
            {"log_level_file_path", m_dir / "levels"},       {"fstat_db_path", m_dir / "file-status.sqlite"},
            {"filter_db_path", m_dir / "filter.sqlite"},     {"history_db_path", m_dir / "history.sqlite"},
            {"system_filter_path", m_dir / "system.filter"},
        };
    }

    std::string operator/(const std::string& rel) const { return m_dir / rel; }
    std::string& operator[](const std::string& key) { return values[key]; }
    void Erase(const std::string& key) { values.erase(key); }

    // Writes the file and gives its path.
    std::string Write() const
    {
        std::string text;
        for (const auto& [key, value] : values)
            text += key + "=" + value + "\n";
        WriteFile(path(), text);
        return path();
    }
    std::string path() const { return m_dir / "client.conf"; }
    std::string Log() const { return ReadFile(m_dir / "daemon.log"); }

    std::map<std::string, std::string> values;

private:
    TempDir m_dir;
};

// How often needle occurs in text.
inline size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

} // namespace dvtest
