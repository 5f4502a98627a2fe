#pragma once

#include <cstdint>

#include "rsapi/file-reader.h"
#include "ustring/ustring.h"

// Reads a plain file and streams it to the handlers.
class SimpleFileReader : public FileReader {
public:
    void setFile(const ustring& path) { file = path; }
    void setDelta(const ustring& delta_file, const ustring& signature_file)
    {
        setDeltaHandler(delta_file, signature_file);
    }
    // Bytes handed to the handlers by the last readFile.
    uint64_t getProcessedSize() const { return processed_size; }

    int readFile() override;

private:
    ustring file;
    uint64_t processed_size = 0;
};
