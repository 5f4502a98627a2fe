#pragma once

#include <string>
#include <vector>

// The list file of a context-menu copy, as the file-manager extension
// writes it: the destination folder on the first line, then one source path
// a line, each ended by a line feed. Empty lines are skipped. Every path
// must be absolute UTF-8 text without control bytes.
enum class CopyListResult {
    Ok,
    Empty,         // not even a destination line
    NoDestination, // the first line is no path
    NotAPath,      // a later line is no path
    NoSource,      // a destination and nothing to copy
};

// Reads bytes into destination and sources (emptied first); anything but Ok
// leaves both empty.
CopyListResult ParseCopyList(const std::string& bytes, std::string& destination,
                             std::vector<std::string>& sources);
