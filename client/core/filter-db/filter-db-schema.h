#pragma once

// The tables and indexes of "filter.sqlite", each made only when absent. The
// daemon opens the file with them and the desktop client's upgrade may make
// the file first, so both run this one text; each then stores the version it
// writes unless one is stored already.
#define DV_FILTER_DB_TABLES                                                                                  \
    "CREATE TABLE IF NOT EXISTS config_table ("                                                              \
    " key VARCHAR PRIMARY KEY ON CONFLICT IGNORE,"                                                           \
    " value VARCHAR NOT NULL);"                                                                              \
    "CREATE TABLE IF NOT EXISTS white_list_table ("                                                          \
    " sess_id INTEGER NOT NULL, sync_id INTEGER NOT NULL, filter_type INTEGER NOT NULL,"                     \
    " filter_desc TEXT NOT NULL,"                                                                            \
    " PRIMARY KEY (sess_id, filter_type, filter_desc) ON CONFLICT IGNORE);"                                  \
    "CREATE TABLE IF NOT EXISTS filter_table ("                                                              \
    " sess_id INTEGER NOT NULL, sync_id INTEGER NOT NULL, filter_type INTEGER NOT NULL,"                     \
    " filter_desc TEXT NOT NULL,"                                                                            \
    " PRIMARY KEY (sess_id, filter_type, filter_desc) ON CONFLICT IGNORE);"                                  \
    "CREATE TABLE IF NOT EXISTS filter_range_table ("                                                        \
    " sess_id INTEGER NOT NULL, sync_id INTEGER NOT NULL, filter_type INTEGER NOT NULL,"                     \
    " filter_desc TEXT NOT NULL,"                                                                            \
    " PRIMARY KEY (sess_id, filter_type, filter_desc) ON CONFLICT IGNORE);"                                  \
    "CREATE INDEX IF NOT EXISTS white_list_table_sess_id_idx ON white_list_table (sess_id);"                 \
    "CREATE INDEX IF NOT EXISTS white_list_table_type_idx ON white_list_table (filter_type);"                \
    "CREATE INDEX IF NOT EXISTS white_list_table_desc_idx ON white_list_table (filter_desc);"                \
    "CREATE INDEX IF NOT EXISTS filter_table_sess_id_idx ON filter_table (sess_id);"                         \
    "CREATE INDEX IF NOT EXISTS filter_table_type_idx ON filter_table (filter_type);"                        \
    "CREATE INDEX IF NOT EXISTS filter_table_desc_idx ON filter_table (filter_desc);"                        \
    "CREATE INDEX IF NOT EXISTS filter_range_table_sess_id_idx ON filter_range_table (sess_id);"             \
    "CREATE INDEX IF NOT EXISTS filter_range_table_type_idx ON filter_range_table (filter_type);"            \
    "CREATE INDEX IF NOT EXISTS filter_range_table_desc_idx ON filter_range_table (filter_desc);"
