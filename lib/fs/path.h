#pragma once

#include <string>
#include <vector>

// Helpers for "/"-separated paths. They do not interpret "." or "..", and
// only ResolvePath looks at the file system.

// Appends the non-empty components of path; components is not cleared first.
void SplitPath(const std::string& path, std::vector<std::string>& components);
// The components joined with "/", without a leading or trailing "/".
std::string CombinePath(const std::vector<std::string>& components);
// path without repeated or trailing "/": "//a///b/" is "/a/b", "///" is "/".
std::string NormalizePath(const std::string& path);
// Everything before the last "/"; "/" when there is none or it is the first character.
std::string ParentPath(const std::string& path);
// Everything after the last "/"; path itself when it has none.
std::string BaseName(const std::string& path);
// The absolute path with links, "." and ".." resolved; empty when it cannot be resolved.
std::string ResolvePath(const std::string& path);
