#pragma once

// The logger component of the test server's own lines.
inline constexpr char kServerLog[] = "testserver";
