#pragma once

#include "filter/white-list.h"
#include "lib/filterlist/locked-list.h"

struct WhiteListKind {
    using List = WhiteList;
    static int Init(List* l) { return white_list_init(l); }
    static void Destroy(List* l) { white_list_destroy(l); }
    static int Read(List* l, const char* path) { return white_list_read(l, path); }
    static int Test(const List* l, const char* name) { return white_list_test(l, name); }
};

// The session's white list. Test: 0 the file may be synchronised, -1 it may
// not (also for an empty name); an empty list refuses every file.
class WhiteListCpp : public LockedList<WhiteListKind> {
public:
    // The list without its lock: a caller that may run while the list is
    // reloaded must keep the reload out itself.
    const WhiteList& GetWhiteList() const { return list; }
};
