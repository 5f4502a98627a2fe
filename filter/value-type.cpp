/*
 * Manages the heap storage behind the string and string set records, reporting a failed allocation
 * as -1 instead of throwing. Text enters through one copying helper, so a record does not share
 * bytes with its caller. A set needs its slots from init before the first insert; copying a set is
 * destroy, init, then one insert per item.
 */
#include "filter/value-type.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

std::unique_ptr<char[]> CopyText(const char* text)
{
    const size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n]);
    if (copy)
        std::memcpy(copy.get(), text, n);
    return copy;
}

} // namespace

int vt_string_init(value_type_string* s)
{
    s->str.reset();
    return 0;
}

int vt_string_assign(value_type_string* s, const char* text)
{
    // The copy is complete before the old string is freed, so text may point into s itself.
    std::unique_ptr<char[]> copy = CopyText(text);
    if (!copy)
        return -1;
    s->str = std::move(copy);
    return 0;
}

int vt_string_copy(value_type_string* dst, const value_type_string* src)
{
    // dst must not be src, as its value goes first; a failed copy therefore leaves dst null, not
    // with its old value.
    dst->str.reset();
    return src->str ? vt_string_assign(dst, src->str.get()) : 0;
}

void vt_string_destroy(value_type_string* s)
{
    s->str.reset();
}

int vt_string_set_init(value_type_string_set* set, size_t n)
{
    const size_t slots = n ? n : 4;
    set->used = 0;
    set->set.reset(new (std::nothrow) std::unique_ptr<char[]>[slots]);
    set->capacity = set->set ? slots : 0;
    return set->set ? 0 : -1;
}

int vt_string_set_insert(value_type_string_set* set, const char* text)
{
    if (set->capacity == 0)
        return -1;
    // A fifth insert into 4 slots makes 8. Only the owning pointers move, so the strings keep
    // their addresses and text may be an item of this same set.
    if (set->used == set->capacity) {
        const size_t slots = set->capacity * 2;
        std::unique_ptr<std::unique_ptr<char[]>[]> grown(new (std::nothrow) std::unique_ptr<char[]>[slots]);
        if (!grown)
            return -1;
        for (size_t i = 0; i < set->used; ++i)
            grown[i] = std::move(set->set[i]);
        set->set = std::move(grown);
        set->capacity = slots;
    }
    std::unique_ptr<char[]> copy = CopyText(text);
    if (!copy)
        return -1;
    set->set[set->used++] = std::move(copy);
    return 0;
}

int vt_string_set_remove(value_type_string_set* set, const char* text)
{
    for (size_t i = 0; i < set->used; ++i) {
        if (std::strcmp(set->set[i].get(), text) == 0) {
            // The order changes: removing a from a, b, c leaves c, b.
            const size_t last = --set->used;
            set->set[i].reset();
            if (i != last)
                set->set[i] = std::move(set->set[last]);
            return 0;
        }
    }
    return 0;
}

void vt_string_set_destroy(value_type_string_set* set)
{
    set->set.reset();
    set->used = 0;
    set->capacity = 0;
}

int vt_string_set_copy(value_type_string_set* dst, const value_type_string_set* src)
{
    vt_string_set_destroy(dst);
    // Taking the capacity of src leaves room for every insert below without growing; a src without
    // slots gives dst 4. A failure midway leaves the items copied so far.
    if (vt_string_set_init(dst, src->capacity) != 0)
        return -1;
    for (size_t i = 0; i < src->used; ++i) {
        if (vt_string_set_insert(dst, src->set[i].get()) != 0)
            return -1;
    }
    return 0;
}
