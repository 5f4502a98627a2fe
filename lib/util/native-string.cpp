/*
 * Converts by copying the bytes with their length, so embedded NULs do not cut the source short;
 * the code-page functions forward to the UTF-8 ones.
 */
#include "lib/util/native-string.h"

int UTF8ToNativeStr(const std::string& in, ustring& out)
{
    out.assign(in.data(), in.size());
    return 0;
}

int CodePageToNativeStr(const std::string& in, ustring& out)
{
    return UTF8ToNativeStr(in, out);
}

int NativeStrToUTF8(const ustring& in, std::string& out)
{
    out.assign(in.c_str(), in.length());
    return 0;
}

int NativeStrToCodePage(const ustring& in, std::string& out)
{
    return NativeStrToUTF8(in, out);
}
