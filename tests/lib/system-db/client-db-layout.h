#pragma once

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

// The layouts of the desktop client's database files as the file format
// defines them, written down independently of the code that creates them,
// and a plain second connection to read a file back with. Used by the
// database tests and by the tests of the upgrade steps, which must leave
// files in the same layout.
namespace clientdbtest {

// One column as PRAGMA table_info and sqlite3_table_column_metadata give it.
struct ColumnLayout {
    std::string name;
    std::string type;          // the declared type, as spelled
    std::string default_value; // the default's text, "" when there is none
    bool not_null = false;
    int primary_key = 0; // position in the table key, 0 when not part of it
    std::string collation = "BINARY";
    bool autoincrement = false;
};

struct TableLayout {
    std::string name;
    std::vector<ColumnLayout> columns; // in table order
    // Texts the table's CREATE statement in sqlite_master must hold, such
    // as the conflict clause of its key.
    std::vector<std::string> clauses;
};

struct IndexLayout {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
};

struct DatabaseLayout {
    std::vector<TableLayout> tables;
    std::vector<IndexLayout> indexes;
    // (key, value) rows of the settings table a new file holds; values are
    // stored as text.
    std::string key_table;
    std::vector<std::pair<std::string, std::string>> key_rows;
};

// "sys.sqlite" of release 17.
const DatabaseLayout& SystemDbLayout();
// "history.sqlite" of release 16.
const DatabaseLayout& HistoryDbLayout();

// Every way the file differs from the layout, one line each (extra or
// missing tables and indexes, columns, clauses, key rows); empty when it
// matches. The file's own "sqlite_" tables and indexes are left out.
std::vector<std::string> LayoutDifferences(const std::string& path, const DatabaseLayout& layout);

typedef std::vector<std::string> Row;
typedef std::vector<Row> Rows;

// A plain connection of its own to a database file (created when missing):
// what a test reads back comes from the file, not from the code that wrote
// it.
class RawDb {
public:
    explicit RawDb(const std::string& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    sqlite3* get() const { return m_db; }
    // Every column as text, NULL as "<null>"; params are bound as text.
    Rows Query(const std::string& sql, const std::vector<std::string>& params = {}) const;
    // The first column of the first row, "<none>" without a row.
    std::string One(const std::string& sql, const std::vector<std::string>& params = {}) const;
    // SQLite's result code.
    int Exec(const std::string& sql) const;

private:
    sqlite3* m_db = nullptr;
};

} // namespace clientdbtest
