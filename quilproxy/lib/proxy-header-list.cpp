/*
 * Keeps header lines in a singly linked list that owns its entries from the head on, with a raw
 * tail pointer so that adding needs no walk. Lookups share one search, which can resume after a
 * given entry and so visits repeated keys in arrival order; the entries it returns live only as
 * long as the list holds them.
 */
#include "quilproxy/lib/proxy-header-list.h"

#include "quilproxy/lib/proxy-log.h"

namespace {

// Entry by entry, so that a long list never unwinds through a deep chain of
// destructors.
void Release(PROXY_HTTP_HEADER_LIST& list)
{
    // The move detaches the next entry before the old head is destroyed, so each destructor finds
    // NextEntry empty.
    while (list.head)
        list.head = std::move(list.head->NextEntry);
    // With a stale tail the next add would write to a freed entry.
    list.tail = nullptr;
}

} // namespace

PROXY_HTTP_HEADER_LIST::~PROXY_HTTP_HEADER_LIST()
{
    Release(*this);
}

void QUILProxyClientHttpHdrListAdd(PROXY_HTTP_HEADER_LIST& list, std::string key, std::string value)
{
    auto entry = std::make_unique<PROXY_HTTP_HEADER_ENTRY>();
    entry->szKey = std::move(key);
    entry->szValue = std::move(value);
    // Taken before the move, which leaves entry null.
    PROXY_HTTP_HEADER_ENTRY* const added = entry.get();
    if (list.tail)
        list.tail->NextEntry = std::move(entry);
    else
        list.head = std::move(entry);
    list.tail = added;
}

bool QUILProxyClientHttpHdrListGetValByKey(const PROXY_HTTP_HEADER_LIST& list, const char* key,
                                           std::string& value)
{
    const PROXY_HTTP_HEADER_ENTRY* const entry =
        QUILProxyClientHttpHdrListGetNextEntryByKey(list, key, nullptr);
    if (!entry)
        return false;
    value = entry->szValue;
    return true;
}

const PROXY_HTTP_HEADER_ENTRY*
QUILProxyClientHttpHdrListGetNextEntryByKey(const PROXY_HTTP_HEADER_LIST& list, const char* key,
                                            const PROXY_HTTP_HEADER_ENTRY* after)
{
    const PROXY_HTTP_HEADER_ENTRY* entry = after ? after->NextEntry.get() : list.head.get();
    for (; entry; entry = entry->NextEntry.get()) {
        if (entry->szKey == key)
            return entry;
    }
    return nullptr;
}

void QUILProxyClientHttpHdrListFree(PROXY_HTTP_HEADER_LIST& list)
{
    if (!list.head)
        QP_WARN("List is empty");
    Release(list);
}
