#pragma once

#include <cstddef>
#include <string_view>

namespace eventpool {

// Longest path and path component the pool takes, in bytes. Longer ones are
// refused rather than cut, since a cut would put the event at another path.
constexpr size_t kMaxPathBytes = 4095;
constexpr size_t kMaxNameBytes = 1023;

// A session path in the one spelling the tree uses: "/" alone, or "/"
// followed by components joined by single "/", none of them empty, "." or
// "..", and no NUL byte anywhere. Another spelling of a pending path would
// merge into its node without being the same path to anyone else.
bool IsCanonicalPath(std::string_view path);

// Splits a path at its last "/" into the folder part and the base name.
// -1 for an empty or over-long path, a path that ends in "/", or a component
// longer than kMaxNameBytes; 0 otherwise.
int BaseName(std::string_view path, std::string_view& dir, std::string_view& base);

// Takes the next component of a folder path, skipping runs of "/"; false
// when none is left.
bool NextComponent(std::string_view& rest, std::string_view& component);

} // namespace eventpool
