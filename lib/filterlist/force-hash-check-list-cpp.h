#pragma once

#include "filter/force-hash-check-list.h"
#include "lib/filterlist/locked-list.h"

struct ForceHashCheckListKind {
    using List = ForceHashCheckList;
    static int Init(List* l) { return force_hash_check_list_init(l); }
    static void Destroy(List* l) { force_hash_check_list_destroy(l); }
    static int Read(List* l, const char* path) { return force_hash_check_list_read(l, path); }
    static int Test(const List* l, const char* name) { return force_hash_extension_test(l, name); }
};

// The session's forced-hash list. Test: 1 the file's content must always be
// hashed, 0 not (an empty list forces none), -1 for an empty name.
class ForceHashCheckListCpp : public LockedList<ForceHashCheckListKind> {};
