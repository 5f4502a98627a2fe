#pragma once

#include <cstdio>

#include "lib/channel/channel.h"
#include "ustring/ustring.h"

// Whole files carried in sections, the transfer of the oldest protocol:
//   SPROTO_ID_DELTATYPE (u8)  is_delta, handed back to the receiver's caller
//   SPROTO_ID_DELTALEN  (u64) the size of the whole file, also when resuming
//   then pairs of SPROTO_ID_DELTAID (u32, the block number from 0) and
//   SPROTO_ID_DELTADATA (var, the block's bytes), until the bytes from the
//   starting offset are sent. There is no end marker: the receiver counts.
// The plain forms use blocks of 8192 bytes, the resumable ("2") forms blocks
// of 57344 bytes; a plain receiver refuses the larger blocks.
//
// Local file errors give ERR_SYS, channel and section errors their own code.
// A sender never sends more bytes than the size it announced; a receiver
// refuses a block that runs past that size (ERR_PROTO).

constexpr unsigned int PROTO_FILE_BLOCK = 8192;
constexpr unsigned int PROTO_FILE_BLOCK_2 = 57344;

// From an open stream, read from its start: 0 or an error.
int ProtoWriteFile(Channel& ch, unsigned char is_delta, FILE* fp);
// From an open stream, read from offset: the final flush's result or an error.
int ProtoWriteFile2(Channel& ch, unsigned char is_delta, FILE* fp, unsigned long long offset);
// Open file_path, send it as the stream forms do, close it.
int ProtoWriteFile(Channel& ch, unsigned char is_delta, const ustring& file_path);
int ProtoWriteFile2(Channel& ch, unsigned char is_delta, const ustring& file_path, unsigned long long offset);
// From a descriptor, read from its current position (plain form) or from
// offset (resumable form). No flush follows the last block.
int ProtoWriteFile(Channel& ch, unsigned char is_delta, int fd);
int ProtoWriteFile2(Channel& ch, unsigned char is_delta, int fd, unsigned long long offset);

// Creates or truncates file_path and receives into it.
int ProtoReadFile(Channel& ch, unsigned char& is_delta, const ustring& file_path);
// Offset 0 truncates file_path; another offset appends to it, whose size
// must equal the offset. A failed transfer leaves what arrived in place.
int ProtoReadFile2(Channel& ch, unsigned char& is_delta, const ustring& file_path, unsigned long long offset);

// The size of an open stream's file: 0, or -1.
int GetSizeFromFilePointer(FILE* fp, unsigned long long& size);
