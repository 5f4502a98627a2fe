#pragma once

#include "ustring/ustring.h"

struct archive;

// Unpacks the client package into a folder: a counting pass for the
// progress total, then every entry written below the target, the progress
// going out through Notify_Adapter. Nothing is written outside the target:
// absolute names, ".." components, links that leave the target, writes
// through a link, devices, FIFOs and sockets fail the whole unpacking, and
// so does an entry naming the target itself (".") that is not a folder; a
// folder of that name leaves the target as it is.
// Entries written before a failure stay; the caller rolls back.
class Extractor {
public:
    void SetTarget(const ustring& folder) { target = folder; }
    void SetSource(const ustring& file) { source = file; }

    // 0 after the last entry, -1 on any failure (a library warning too).
    int Extract();
    // The number of entries read before the end or the first damage; -1
    // when the archive cannot be opened.
    int Count();
    // Each entry's name on standard output, one to a line; 0 or -1.
    int List();

private:
    // The current entry's data blocks from reader to writer at their
    // offsets; 0 or -1.
    int copy_data(archive* reader, archive* writer);

    ustring target;
    ustring source;
};
