#pragma once

#include <cstddef>

namespace DriftvaleApplication {

// The hooks a stream calls back while it works: the owner's abort request,
// polled before every wait, and the size of every chunk actually moved.
class BufferedIOController {
public:
    virtual ~BufferedIOController() = default;
    virtual bool abort() = 0;
    virtual void updateProgress(size_t bytes) = 0;
};

} // namespace DriftvaleApplication
