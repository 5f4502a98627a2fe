#pragma once

#include <cstdint>

#include "rsapi/file-reader.h"

// Streams a file to the handlers while its writer stores it: the writer
// tells how far the file holds its bytes, and the reader reads each new
// region back (from the page cache, the writer having just stored it) while
// the handlers still work on the last one on their own threads. The digest
// and signature of a received file are then ready when its last byte is,
// instead of after a second pass over it.
//
// For a file written once from its start, in order, by one writer that
// tells every step and keeps the descriptor open until the pass ends.
class FollowingFileReader : public FileReader {
public:
    // Begins the pass over fd (the caller's), expected to grow to
    // expected_size bytes: 0 or an error code.
    int start(int fd, uint64_t expected_size);
    // The file holds its bytes up to end: they are streamed to the
    // handlers. 0 or an error code; after an error the pass only ends.
    int follow(uint64_t end);
    // Bytes streamed so far.
    uint64_t followed() const { return position; }
    // Ends the pass over the bytes followed: 0 when it succeeded and every
    // output is in place, else the first error (the outputs are discarded).
    int readFile() override;
    // Ends the pass as failed: no output is kept.
    void abandon();

private:
    int fd = -1;
    uint64_t position = 0;
    int status = ERROR_ARGUMENT;
    bool ended = false;
};
