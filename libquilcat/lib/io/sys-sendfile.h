#pragma once

#include <sys/types.h>

#include <cstddef>

#include "libquilcat/lib/io/io-base.h"

namespace DriftvaleApplication {

// One sendfile(2) of at most count bytes of in_fd from offset to out_fd. The
// offset is taken by value: the caller's offset does not move. Returns the
// bytes sent or -1.
ssize_t sys_sendfile(int out_fd, int in_fd, offset_type offset, size_t count);

} // namespace DriftvaleApplication
