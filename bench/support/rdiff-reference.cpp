/*
 * Runs rdiff twice, first for a signature of the old file and then for a delta of the new file
 * against it, and takes the delta's size from the file system.
 */
#include "bench/support/rdiff-reference.h"

#include <sys/stat.h>

#include "bench/support/rsync-daemon.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

int64_t RdiffDeltaSize(const std::string& old_file, const std::string& new_file, const std::string& folder,
                       std::string& error)
{
    const std::string signature = folder + "/reference.sig";
    const std::string delta = folder + "/reference.delta";
    const std::string log = folder + "/rdiff.log";
    // The delta needs the signature, so a failed first run skips the second; both append to one
    // log.
    if (RunProgram(
            "rdiff",
            {"-f", "-H", "md4", "-R", "rollsum", "-b", "2048", "-S", "8", "signature", old_file, signature},
            log) != 0 ||
        RunProgram("rdiff", {"-f", "delta", signature, new_file, delta}, log) != 0) {
        error = "rdiff failed: " + ReadFile(log);
        return -1;
    }
    struct stat st;
    if (::stat(delta.c_str(), &st) != 0) {
        error = "rdiff made no delta";
        return -1;
    }
    return static_cast<int64_t>(st.st_size);
}

} // namespace dvtest
