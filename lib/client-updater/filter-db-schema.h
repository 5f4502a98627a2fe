#pragma once

// The tables and indexes of filter database version 2 that every session
// needs, created when absent, and version 2 unless a version is stored.
// Runs inside a transaction; the journal mode is set before it.
extern const char kFilterDbSchema[];
