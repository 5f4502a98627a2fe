/*
 * Spells out the expected tables, columns, indexes and settings rows of two SQLite files and
 * compares a real file with them. Small helpers nest to build the columns, and each layout is
 * built once, on first use. LayoutDifferences opens the file through RawDb, reads the schema back
 * from SQLite's own catalogue and turns each mismatch into a line of text. Columns of both sides
 * go through the same Describe, so comparing them is comparing strings. RawDb reports a failed
 * open or prepare as a test failure and carries on.
 */
#include "tests/lib/system-db/client-db-layout.h"

#include <gtest/gtest.h>

#include <set>

namespace clientdbtest {

namespace {

// The other fields keep their defaults: nullable, outside the key, BINARY, no autoincrement.
// default_value is SQL text, so "''" means the column defaults to an empty string, while "" means
// it has no default.
ColumnLayout Col(const std::string& name, const std::string& type, const std::string& default_value)
{
    ColumnLayout c;
    c.name = name;
    c.type = type;
    c.default_value = default_value;
    return c;
}

// Like NotNull and Key, takes a copy and returns it changed, so the helpers can be nested in one
// expression.
ColumnLayout Nocase(ColumnLayout c)
{
    c.collation = "NOCASE";
    return c;
}

ColumnLayout NotNull(ColumnLayout c)
{
    c.not_null = true;
    return c;
}

// position counts from 1 in the order of the key, which may differ from the order of the columns.
ColumnLayout Key(ColumnLayout c, int position)
{
    c.primary_key = position;
    return c;
}

ColumnLayout AutoId()
{
    ColumnLayout c = Key(Col("id", "INTEGER", ""), 1);
    c.autoincrement = true;
    return c;
}

// The order of the columns counts, because LayoutDifferences compares them by position. A new
// column belongs at the place where the file has it.
DatabaseLayout MakeSystemDbLayout()
{
    DatabaseLayout l;
    l.tables.push_back({"connection_table",
                        {AutoId(),
                         Col("conn_mode", "INTEGER", "0"),
                         Col("server_name", "TEXT", "''"),
                         Col("server_ip", "TEXT", "''"),
                         Col("server_port", "INTEGER", "0"),
                         Col("hopwire_mode", "TEXT", "''"),
                         Nocase(Col("username", "TEXT", "''")),
                         Col("bh_id", "TEXT", "''"),
                         NotNull(Col("session", "TEXT", "''")),
                         Col("protocol_version", "INTEGER", "0"),
                         Col("computer_name", "TEXT", "''"),
                         Col("use_ssl", "INTEGER", "0"),
                         Col("use_proxy", "INTEGER", "0"),
                         Col("use_system_proxy", "INTEGER", "0"),
                         Col("proxy_ip", "TEXT", "''"),
                         Col("proxy_port", "INTEGER", "0"),
                         Col("proxy_username", "TEXT", "''"),
                         Col("proxy_password", "TEXT", "''"),
                         Col("proxy_domain", "TEXT", "''"),
                         Col("proxy_host", "TEXT", "''"),
                         Col("use_tunnel", "INTEGER", "0"),
                         Col("tunnel_ip", "TEXT", "''"),
                         Col("tunnel_port", "INTEGER", "0"),
                         Col("linked", "INTEGER", "0"),
                         Col("status", "INTEGER", "0"),
                         Col("error", "INTEGER", "0"),
                         Col("package_version", "INTEGER", "0"),
                         Col("major", "INTEGER", "0"),
                         Col("minor", "INTEGER", "0"),
                         Col("ssl_allow_untrust", "INTEGER", "0"),
                         Col("user_uid", "INTEGER", "0"),
                         Col("user_gid", "INTEGER", "0"),
                         Col("user_is_admin", "INTEGER", "1"),
                         Col("ssl_signature", "TEXT", "''")},
                        {}});
    // Types are compared as spelled, so DATATIME has to stay as it is. The default of ctime is an
    // expression, which SQLite reports without its outer parentheses.
    l.tables.push_back({"session_table",
                        {AutoId(), Col("conn_id", "INTEGER", "0"), Nocase(Col("share_name", "TEXT", "''")),
                         Col("ctime", "DATATIME", "strftime('%s','now')"), Col("view_id", "INTEGER", "0"),
                         Col("node_id", "INTEGER", "0"), Col("status", "INTEGER", "0"),
                         Col("error", "INTEGER", "0"), Col("share_version", "INTEGER", "0"),
                         Col("sync_folder", "TEXT", "''"), Col("perm_mode", "INTEGER", "0"),
                         Col("is_read_only", "INTEGER", "0"), Col("is_daemon_enable", "INTEGER", "0")},
                        {}});
    l.tables.push_back({"server_view_table",
                        {Key(Col("view_id", "INTEGER", "0"), 1), Col("node_id", "INTEGER", "0"),
                         Key(Col("conn_id", "INTEGER", "0"), 2), Col("privilege", "INTEGER", "0"),
                         Nocase(Col("name", "TEXT", "''")), Col("share_version", "INTEGER", "0"),
                         Col("share_priv_disabled", "INTEGER", "0"), Col("is_encryption", "INTEGER", "0"),
                         Col("is_mount", "INTEGER", "1")},
                        {"PRIMARY KEY (view_id, conn_id) ON CONFLICT REPLACE"}});
    // With IGNORE, inserting a key that is already there keeps the stored value. The config_table
    // of the history file uses REPLACE instead, where the new value wins.
    l.tables.push_back({"system_table",
                        {Key(Col("key", "VARCHAR", ""), 1), NotNull(Col("value", "VARCHAR", ""))},
                        {"PRIMARY KEY ON CONFLICT IGNORE"}});
    l.indexes = {{"session_table_name_idx", "session_table", {"share_name"}},
                 {"session_table_view_idx", "session_table", {"view_id"}}};
    l.key_table = "system_table";
    l.key_rows = {{"release_version", "17"}};
    return l;
}

DatabaseLayout MakeHistoryDbLayout()
{
    DatabaseLayout l;
    l.tables.push_back({"config_table",
                        {Key(Col("key", "VARCHAR", ""), 1), Col("value", "VARCHAR", "''")},
                        {"PRIMARY KEY ON CONFLICT REPLACE"}});
    // The last four columns are NOT NULL without a default, so an insert has to supply them.
    l.tables.push_back(
        {"history_table",
         {AutoId(), Col("session_id", "INTEGER", "0"), Col("action", "INTEGER", "0"),
          Col("update_time", "INTEGER", "0"), Col("is_dir", "INTEGER", "0"),
          NotNull(Nocase(Col("name", "TEXT", ""))), NotNull(Nocase(Col("path", "TEXT", ""))),
          NotNull(Nocase(Col("opt", "TEXT", ""))), NotNull(Nocase(Col("sync_folder", "TEXT", "")))},
         {}});
    l.indexes = {{"history_table_path_idx", "history_table", {"path"}},
                 {"history_table_time_idx", "history_table", {"update_time"}}};
    l.key_table = "config_table";
    l.key_rows = {{"release_version", "16"}, {"rotate_cnt", "100000"}, {"update_cnt", "0"}};
    return l;
}

// Gives one line holding every field, so a difference in any of them shows. The username column
// becomes "username TEXT default='' pk=0 collate=NOCASE".
std::string Describe(const ColumnLayout& c)
{
    return c.name + " " + c.type + " default=" + c.default_value + (c.not_null ? " NOT NULL" : "") +
           " pk=" + std::to_string(c.primary_key) + " collate=" + c.collation +
           (c.autoincrement ? " autoincrement" : "");
}

std::vector<ColumnLayout> ColumnsInFile(const RawDb& db, const std::string& table)
{
    std::vector<ColumnLayout> columns;
    for (const Row& row :
         db.Query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?);", {table})) {
        ColumnLayout c;
        c.name = row[0];
        c.type = row[1];
        c.not_null = row[2] == "1";
        // A column without a default reads as NULL; it is mapped to "", the layout's way of
        // writing the same.
        c.default_value = row[3] == "<null>" ? "" : row[3];
        c.primary_key = std::stoi(row[4]);
        const char* type = nullptr;
        const char* collation = nullptr;
        int not_null = 0, primary_key = 0, autoincrement = 0;
        if (sqlite3_table_column_metadata(db.get(), "main", table.c_str(), c.name.c_str(), &type, &collation,
                                          &not_null, &primary_key, &autoincrement) == SQLITE_OK) {
            // Copied at once, as the pointer is valid only until the next SQLite call.
            c.collation = collation != nullptr ? collation : "";
            c.autoincrement = autoincrement != 0;
        }
        columns.push_back(c);
    }
    return columns;
}

} // namespace

// The local static is initialized once, even with several threads, and the reference stays valid
// until the program ends.
const DatabaseLayout& SystemDbLayout()
{
    static const DatabaseLayout layout = MakeSystemDbLayout();
    return layout;
}

const DatabaseLayout& HistoryDbLayout()
{
    static const DatabaseLayout layout = MakeHistoryDbLayout();
    return layout;
}

// Goes from tables to indexes to settings rows and collects everything instead of stopping at the
// first mismatch. A file without its settings table also fails the test directly, because the last
// query cannot be prepared.
std::vector<std::string> LayoutDifferences(const std::string& path, const DatabaseLayout& layout)
{
    std::vector<std::string> diffs;
    const RawDb db(path);

    std::set<std::string> expected_tables;
    for (const TableLayout& table : layout.tables) {
        expected_tables.insert(table.name);
        const std::vector<ColumnLayout> actual = ColumnsInFile(db, table.name);
        // Without the table, the column and clause checks would only repeat the same finding.
        if (actual.empty()) {
            diffs.push_back("missing table " + table.name);
            continue;
        }
        // Runs to the longer of the two lists, so a surplus or lacking column is paired with
        // "(none)". A column inserted in the middle shifts the later ones, and each of them is
        // reported.
        for (size_t i = 0; i < std::max(actual.size(), table.columns.size()); ++i) {
            const std::string want = i < table.columns.size() ? Describe(table.columns[i]) : "(none)";
            const std::string have = i < actual.size() ? Describe(actual[i]) : "(none)";
            if (want != have)
                diffs.push_back(table.name + " column " + std::to_string(i) + ": expected " + want +
                                ", found " + have);
        }
        const std::string sql =
            db.One("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?;", {table.name});
        // A plain substring search: case and spacing must match the CREATE statement.
        for (const std::string& clause : table.clauses) {
            if (sql.find(clause) == std::string::npos)
                diffs.push_back(table.name + " lacks \"" + clause + "\": " + sql);
        }
    }
    // The filter skips sqlite_sequence, which SQLite adds for AUTOINCREMENT.
    for (const Row& row :
         db.Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%';")) {
        if (expected_tables.count(row[0]) == 0)
            diffs.push_back("unexpected table " + row[0]);
    }

    std::set<std::string> expected_indexes;
    for (const IndexLayout& index : layout.indexes) {
        expected_indexes.insert(index.name);
        const std::string table =
            db.One("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = ?;", {index.name});
        if (table != index.table) {
            diffs.push_back("index " + index.name + " on " + table + ", expected on " + index.table);
            continue;
        }
        std::vector<std::string> columns;
        for (const Row& row : db.Query("SELECT name FROM pragma_index_info(?) ORDER BY seqno;", {index.name}))
            columns.push_back(row[0]);
        if (columns != index.columns)
            diffs.push_back("index " + index.name + " has other columns");
    }
    // The filter skips the automatic indexes SQLite makes for keys such as those of type VARCHAR.
    for (const Row& row :
         db.Query("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite%';")) {
        if (expected_indexes.count(row[0]) == 0)
            diffs.push_back("unexpected index " + row[0]);
    }

    // typeof is read too because the number 17 and the text "17" look the same once fetched as
    // text.
    const Rows rows =
        db.Query("SELECT key, value, typeof(value) FROM " + layout.key_table + " ORDER BY key;");
    Rows expected;
    for (const auto& [key, value] : layout.key_rows)
        expected.push_back({key, value, "text"});
    // Brings the expected rows into the order of the query: both sort by the bytes of the key.
    std::sort(expected.begin(), expected.end());
    if (rows != expected)
        diffs.push_back("the rows of " + layout.key_table + " differ");
    return diffs;
}

RawDb::RawDb(const std::string& path)
{
    // ADD_FAILURE records the problem without returning; the ASSERT macros cannot be used in a
    // constructor.
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
        ADD_FAILURE() << "cannot open " << path;
    // Waits up to ten seconds for a lock held by another connection before giving up with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 10000);
}

RawDb::~RawDb()
{
    sqlite3_close_v2(m_db);
}

Rows RawDb::Query(const std::string& sql, const std::vector<std::string>& params) const
{
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(m_db);
        return rows;
    }
    // SQLite numbers parameters from 1, the vector from 0.
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        Row row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            // The marker keeps a NULL apart from an empty string.
            row.push_back(text == nullptr ? "<null>" : reinterpret_cast<const char*>(text));
        }
        rows.push_back(row);
    }
    sqlite3_finalize(stmt);
    return rows;
}

std::string RawDb::One(const std::string& sql, const std::vector<std::string>& params) const
{
    const Rows rows = Query(sql, params);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}

// Records no test failure itself, so callers have to check the result.
int RawDb::Exec(const std::string& sql) const
{
    return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr);
}

} // namespace clientdbtest
