#pragma once

#include <cstdint>

// A snapshot of the file body a worker is sending or receiving, for the
// status report. A plain value; all zero when nothing is transferred.
class TransferStatus {
public:
    enum Status { STATUS_NONE = 0, STATUS_TRANSFER = 1 };

    uint64_t GetSentSize() const { return sent_size; }
    void SetSentSize(uint64_t size) { sent_size = size; }
    uint64_t GetTotalSize() const { return total_size; }
    void SetTotalSize(uint64_t size) { total_size = size; }
    Status GetStatus() const { return status; }
    void SetStatus(Status s) { status = s; }

private:
    uint64_t sent_size = 0;
    uint64_t total_size = 0;
    Status status = STATUS_NONE;
};
