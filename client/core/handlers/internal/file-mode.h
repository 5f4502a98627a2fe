#pragma once

#include <cstdint>

// The modes a download gives the files it places. The process umask is only
// read, never changed: other threads create files meanwhile.
namespace FileMode {

// The umask from /proc/self/status; 077 when it cannot be read, so that a
// file is never given more than its owner's rights by mistake.
uint32_t ReadUmask();
// ReadUmask() of the process's first call, kept: the umask never changes,
// and a download would otherwise read the status file for every file.
uint32_t ProcessUmask();

// A new file: 0666 less the umask, plus execute where read is granted when
// executable (umask 022: 0644 or 0755; 077: 0600 or 0700).
uint32_t PlacedFileMode(uint32_t umask, bool executable);

// An existing file's mode with only its execute bits changed: set where read
// is granted when executable, else cleared.
uint32_t WithExecBits(uint32_t mode, bool executable);

} // namespace FileMode
