#pragma once

#include <cstdint>
#include <string>

// The size of the file at path, following links; false when it cannot be
// examined.
bool FileSize(const std::string& path, uint64_t& size);
