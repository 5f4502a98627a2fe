#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/crypto/digest.h"
#include "rsapi/background-job.h"
#include "ustring/ustring.h"

namespace rsapi {

// The MD4 digest of the whole stream: the file hash of the system, 32
// lower-case hexadecimal digits.
class MD4HashHandler {
public:
    MD4HashHandler();

    void setResultString(ustring& hash) { result_string = &hash; }
    ustring getResult() const;

    int begin();
    int update(const void* buffer, size_t length);
    int wait() { return job.wait(); }
    int end();
    // Hands the digest text to the caller's string; only after a whole,
    // successful pass, so a failed one never reports the digest of a part.
    int commit();

private:
    int hashPending();

    Digest mdfour;
    uint8_t result[16] = {};
    ustring* result_string = nullptr;
    const void* pending = nullptr;
    size_t pending_length = 0;
    BackgroundJob job; // last: it finishes its work before the rest goes
};

} // namespace rsapi
