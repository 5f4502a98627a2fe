#pragma once

#include <cstdint>
#include <string>

// Stored passwords and the obfuscated strings of the server protocol are
// scrambled so that they do not appear in the clear in settings files and
// captures. This is obfuscation, not protection: the key is a shared setting
// of every program of the system and of the server, so anyone holding it can
// read them back.

constexpr size_t kObfuscationKeySize = 4;

// The process-wide key, 7c e1 0b 96 unless set. Every program that stores or
// exchanges obfuscated texts, and the server, must use the same key, or texts
// written earlier read back as garbage. 0, or -1 when key is not 4 bytes.
int SetObfuscationKey(const std::string& key);
std::string GetObfuscationKey();
// The built-in default, for settings that were never written.
std::string DefaultObfuscationKey();

// Obfuscates the plain text in (any length) into Base64 text; empty in gives
// empty out. The output bytes are fixed: Blowfish CFB64 keyed by the key
// above, a zero vector, then Base64.
void SyncPassEnc(const std::string& in, std::string& out);
// Restores the plain text up to its first NUL byte; text that is not valid
// Base64 (such as a damaged setting) gives an empty out.
void SyncPassDec(const std::string& in, std::string& out);
