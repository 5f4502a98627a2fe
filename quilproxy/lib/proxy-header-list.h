#pragma once

#include <memory>
#include <string>

// The header lines of one proxy answer, in arrival order. Keys are compared
// exactly, letter case included.

struct PROXY_HTTP_HEADER_ENTRY {
    std::string szKey;
    std::string szValue;
    std::unique_ptr<PROXY_HTTP_HEADER_ENTRY> NextEntry;
};

struct PROXY_HTTP_HEADER_LIST {
    PROXY_HTTP_HEADER_LIST() = default;
    ~PROXY_HTTP_HEADER_LIST();
    PROXY_HTTP_HEADER_LIST(const PROXY_HTTP_HEADER_LIST&) = delete;
    PROXY_HTTP_HEADER_LIST& operator=(const PROXY_HTTP_HEADER_LIST&) = delete;

    std::unique_ptr<PROXY_HTTP_HEADER_ENTRY> head;
    PROXY_HTTP_HEADER_ENTRY* tail = nullptr; // the last entry, owned through head
};

void QUILProxyClientHttpHdrListAdd(PROXY_HTTP_HEADER_LIST& list, std::string key, std::string value);
// True with a copy of the value of the first entry with the key.
bool QUILProxyClientHttpHdrListGetValByKey(const PROXY_HTTP_HEADER_LIST& list, const char* key,
                                           std::string& value);
// The first entry with the key after `after` (from the start when null), or null.
const PROXY_HTTP_HEADER_ENTRY*
QUILProxyClientHttpHdrListGetNextEntryByKey(const PROXY_HTTP_HEADER_LIST& list, const char* key,
                                            const PROXY_HTTP_HEADER_ENTRY* after);
// Releases every entry (WARN "List is empty" when there was none).
void QUILProxyClientHttpHdrListFree(PROXY_HTTP_HEADER_LIST& list);
