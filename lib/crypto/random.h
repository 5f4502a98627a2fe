#pragma once

#include <cstddef>

// Fills out with n bytes from the library's random generator, seeded by the
// kernel. 0, or -1 when the generator failed (out is then unusable).
int RandomBytes(void* out, size_t n);
