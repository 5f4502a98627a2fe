#pragma once

#include <cstddef>

#include "lib/channel/channel.h"
#include "libquilcat/lib/bio/buffered-io-controller.h"
#include "libquilcat/lib/io/io-base.h"

// A channel's hooks into its stream: the caller's abort flag, polled before
// every wait, and the reporter of the file transfer that is running.
class AbortHandler : public DriftvaleApplication::BufferedIOController {
public:
    bool abort() override { return DriftvaleApplication::IsAbortSet(flag); }
    void updateProgress(size_t bytes) override
    {
        if (reporter != nullptr) {
            reporter->Report(bytes);
        }
    }

    void setFlag(int* abort_flag) { flag = abort_flag; }
    int* getFlag() const { return flag; }
    void setProgressReporter(Channel::ProgressReporter* r) { reporter = r; }

private:
    int* flag = nullptr;
    Channel::ProgressReporter* reporter = nullptr;
};
