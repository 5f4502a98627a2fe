#pragma once

#include <string>

#include "ustring/ustring.h"

// The native encoding is UTF-8 and so are the code pages the system meets:
// each conversion copies the bytes unchanged. 0.
int UTF8ToNativeStr(const std::string& in, ustring& out);
int CodePageToNativeStr(const std::string& in, ustring& out);
int NativeStrToUTF8(const ustring& in, std::string& out);
int NativeStrToCodePage(const ustring& in, std::string& out);
