#pragma once

namespace DriftvaleApplication {

// Work that a Thread runs when it is not a subclass of its own.
class Runnable {
public:
    virtual ~Runnable() = default;
    virtual void Run() = 0;
};

} // namespace DriftvaleApplication
