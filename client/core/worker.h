#pragma once

#include "client/core/abort/abort-filter.h"
#include "client/core/abort/barrier.h"
#include "client/core/call-record.h"
#include "client/core/idle-task.h"

// A worker's slot in the task table. Pausing keeps it from taking new
// events; it is steered by the command thread alone.
class Worker : public IdleTask {
public:
    Worker();

    int Pause() override;
    int Resume() override;
    // Offers the worker an abort: one whose abortable work the filter
    // selects raises its abort flag, registers on the barrier here and
    // signals it from its own thread once its event is back. This one has
    // no work yet, so it only records the offer.
    void SetAbort(const AbortFilter& filter, Barrier* barrier);

    const CallRecord& calls() const { return m_calls; }

private:
    CallRecord m_calls;
};
