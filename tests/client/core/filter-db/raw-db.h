#pragma once

#include <sqlite3.h>
#include <string>
#include <vector>

namespace filterdbtest {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// A connection of its own to a database file, as another process holds one,
// so that tests read what reached the file rather than what the code under
// test believes it wrote.
class RawDb {
public:
    explicit RawDb(const std::string& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs constant test SQL; a failure fails the test. NULL reads as "<null>".
    Rows query(const std::string& sql);
    void exec(const std::string& sql);

private:
    sqlite3* m_db = nullptr;
};

} // namespace filterdbtest
