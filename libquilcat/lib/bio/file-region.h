#pragma once

#include <cstddef>
#include <cstdint>

#include "libquilcat/lib/io/io-base.h"

namespace DriftvaleApplication {

// Helpers of the streams' file transfers, each at an absolute offset so that
// no transfer depends on where a descriptor's position happens to be.
namespace FileRegion {

// Writes all len bytes at offset: 0, or -1 with errno set; written counts
// what reached the file either way.
int WriteFullyAt(int fd, const void* buf, size_t len, offset_type offset, size_t& written);
// Reads up to len bytes at offset, stopping early only at the end of the
// file: the count read, or -1.
ssize_t ReadFullyAt(int fd, void* buf, size_t len, offset_type offset);
// The stream error for a failed file write: disk full, file too big, or -1.
int FileErrorCode(int err);

} // namespace FileRegion

} // namespace DriftvaleApplication
