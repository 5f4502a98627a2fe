#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Base64 of RFC 4648 (A-Z, a-z, 0-9, "+", "/", padding "="), one line, any length.

std::string Base64Encode(const void* data, size_t n);

// The encoding of bufferLength bytes as a NUL-terminated text; null for a
// null buffer or a negative length.
std::unique_ptr<unsigned char[]> SzBase64EncBuffer(const unsigned char* BufferStart, int bufferLength);
// The same, but encoding also stops before any group of three input bytes
// whose first byte is NUL, so a C string given with a generous length ends
// where the string does.
std::unique_ptr<unsigned char[]> SzBase64EncOneLine(const unsigned char* szSubjectStart, int subjectLength);

// Strict decoding. *outlen gives the capacity of out on entry and receives
// the count of bytes written. True only when the whole input was decoded and
// fitted: groups of four characters of the alphabet, "=" only as the last one
// or two characters of the final group; a shorter final group, a blank or a
// line break fails. On failure *outlen holds the bytes written before the
// fault (the whole capacity when it ran out); a null argument writes nothing.
bool EncBase64Dec(const char* in, unsigned inlen, char* out, unsigned* outlen);
