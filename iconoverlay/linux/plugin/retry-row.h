#pragma once

#include <glib.h>

// A request that met "sys.sqlite" locked by a writer gets nothing this time
// and is made again later, six times at most in a row, each wait twice the
// one before from a second: the 1, 2, 4, 8, 16 and 32 s span about a
// minute, longer than a writer holds the lock, without asking more often.
// An answer ends the row; so does the sixth retry, and a failure after that
// starts a new row. Main thread only.
class RetryRow {
public:
    static constexpr guint kFirstWaitMs = 1000;
    static constexpr int kMaxRetries = 6;

    // The wait in milliseconds before the next retry, or 0 when the row has
    // had its retries (it is then over).
    guint Next();
    // The request got its answer.
    void End() { m_retries = 0; }

private:
    int m_retries = 0;
};
