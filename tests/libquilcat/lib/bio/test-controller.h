#pragma once

#include <cstdint>

#include "libquilcat/lib/bio/buffered-io-controller.h"

namespace dvtest {

// A controller as a channel's: an abort flag that another thread may set, and
// the sum of the reported progress.
class TestController : public DriftvaleApplication::BufferedIOController {
public:
    bool abort() override { return __atomic_load_n(&flag, __ATOMIC_RELAXED) != 0; }
    void updateProgress(size_t bytes) override { reported += bytes; }
    void requestAbort() { __atomic_store_n(&flag, 1, __ATOMIC_RELAXED); }

    int flag = 0;
    uint64_t reported = 0;
};

} // namespace dvtest
