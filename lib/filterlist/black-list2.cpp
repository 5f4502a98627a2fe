/*
 * Guards one set of filter rules with a mutex and edits its sections. Loading, writing and testing
 * hold the mutex for the whole call. The static InsertFilter and RemoveFilter take no lock: they
 * work on sections of the rules that GetFilter hands out locked, until ReturnFilter. Their key
 * picks the field through the SetOf overloads, one for each section type, and a key that the
 * section does not have ends in -1.
 */
#include "lib/filterlist/black-list2.h"

#include <string_view>

#include "filter/byte-match.h"

namespace {

// Texts are stored as C strings: whatever follows an embedded NUL is not part of them.
const char* TextOf(const ustring& text)
{
    const char* s = text.c_str();
    return s ? s : "";
}

// The name sets every section has; nullptr for a key naming none of them.
template <typename Section>
value_type_string_set* NameSetOf(Section& s, BlackList2::FilterKey key)
{
    switch (key) {
    case BlackList2::FILTER_KEY_PREFIX:
        return &s.black_prefix;
    case BlackList2::FILTER_KEY_SUFFIX:
        return &s.black_suffix;
    case BlackList2::FILTER_KEY_NAME:
        return &s.black_name;
    default:
        return nullptr;
    }
}

value_type_string_set* SetOf(CommonSection& s, BlackList2::FilterKey key)
{
    // Only the common section has path prefixes; in the other sections this key reaches NameSetOf
    // and yields nullptr.
    return key == BlackList2::FILTER_KEY_PATH ? &s.black_dir_prefix : NameSetOf(s, key);
}

value_type_string_set* SetOf(FileSection& s, BlackList2::FilterKey key)
{
    switch (key) {
    case BlackList2::FILTER_KEY_EXT:
        return &s.black_ext;
    case BlackList2::FILTER_KEY_GLOB:
        return &s.black_glob;
    default:
        return NameSetOf(s, key);
    }
}

value_type_string_set* SetOf(DirectorySection& s, BlackList2::FilterKey key)
{
    return NameSetOf(s, key);
}

// The filter language has no empty string: a file holding "" is refused as a
// whole, so an empty item must never reach a list that may be written.
int InsertItem(value_type_string_set& set, const ustring& text)
{
    if (*TextOf(text) == '\0')
        return -1;
    // A duplicate counts as success: with "Tmp" in the set, inserting "tmp" returns 0 and the set
    // keeps the spelling "Tmp".
    if (BlackList2::StringSetValueExist(set, text))
        return 0;
    return vt_string_set_insert(&set, TextOf(text)) == 0 ? 0 : -1;
}

// The character rule is one string that an insert replaces; an empty one
// lifts the rule and is simply not written.
template <typename Section>
int InsertText(Section* section, BlackList2::FilterKey key, const ustring& text)
{
    if (!section)
        return -1;
    // Handled before SetOf, which has no set for this key. RemoveText has no such branch, so it
    // answers -1 for the character rule.
    if (key == BlackList2::FILTER_KEY_CHAR)
        return vt_string_assign(&section->black_char, TextOf(text)) == 0 ? 0 : -1;
    value_type_string_set* set = SetOf(*section, key);
    return set ? InsertItem(*set, text) : -1;
}

template <typename Section>
int RemoveText(Section* section, BlackList2::FilterKey key, const ustring& text)
{
    if (!section)
        return -1;
    value_type_string_set* set = SetOf(*section, key);
    if (!set)
        return -1;
    vt_string_set_remove(set, TextOf(text));
    return 0;
}

} // namespace

BlackList2::BlackList2()
{
    filter_init(&filter);
}

BlackList2::BlackList2(const BlackList2& other)
{
    // The new object's own mutex is not taken, since no other thread can know the object yet; only
    // the source may be changing.
    filter_init(&filter);
    const MutexLock source(other.mutex);
    filter_copy(&filter, &other.filter);
}

BlackList2::~BlackList2()
{
    Destroy();
}

BlackList2& BlackList2::operator=(const BlackList2& other)
{
    // Without this test a self-assignment would empty the rules in Reset before copying them, and
    // would ask for one non-recursive mutex twice.
    if (this == &other)
        return *this;
    const MutexPairLock both(mutex, other.mutex);
    Reset();
    filter_copy(&filter, &other.filter);
    return *this;
}

BlackList2& BlackList2::getInstance()
{
    static BlackList2 system_filter;
    return system_filter;
}

// Expects the mutex to be held already. The init after the destroy matters: a destroyed set has no
// slots, so inserts need it set up again.
void BlackList2::Reset()
{
    filter_destroy(&filter);
    filter_init(&filter);
}

int BlackList2::Load(const ustring& path)
{
    const MutexLock hold(mutex);
    // The old rules go before the file is read, so a failed read does not leave them in force.
    Reset();
    return filter_read(&filter, path.c_str()) == 0 ? 0 : -1;
}

int BlackList2::Write(const ustring& path)
{
    const MutexLock hold(mutex);
    return filter_write(&filter, path.c_str()) == 0 ? 0 : -1;
}

void BlackList2::Clear()
{
    const MutexLock hold(mutex);
    Reset();
}

void BlackList2::Destroy()
{
    const MutexLock hold(mutex);
    filter_destroy(&filter);
}

Filter* BlackList2::GetFilter()
{
    // Stays locked on return. Load, Write, Clear or a test called by the same thread before
    // ReturnFilter would wait for itself for ever.
    mutex.Lock();
    return &filter;
}

void BlackList2::ReturnFilter()
{
    mutex.Unlock();
}

int BlackList2::TestFilePath(const ustring& path)
{
    const MutexLock hold(mutex);
    return filter_test_path(&filter, false, path.c_str());
}

int BlackList2::TestDirectoryPath(const ustring& path)
{
    const MutexLock hold(mutex);
    return filter_test_path(&filter, true, path.c_str());
}

int BlackList2::TestFileSize(uint64_t size)
{
    const MutexLock hold(mutex);
    return filter_test_file_size(&filter, size);
}

int BlackList2::TestFullPathSize(uint64_t length)
{
    const MutexLock hold(mutex);
    return filter_test_full_path_size(&filter, length);
}

int BlackList2::InsertFilter(VersionSection* section, int major, int minor)
{
    if (!section)
        return -1;
    section->major = major;
    section->minor = minor;
    return 0;
}

int BlackList2::InsertFilter(CommonSection* section, FilterKey key, uint64_t number)
{
    if (!section)
        return -1;
    switch (key) {
    case FILTER_KEY_NAME_LEN:
        section->max_length = number;
        return 0;
    case FILTER_KEY_PATH_LEN:
        section->max_path = number;
        return 0;
    default:
        return -1;
    }
}

int BlackList2::InsertFilter(CommonSection* section, FilterKey key, const ustring& text)
{
    return InsertText(section, key, text);
}

int BlackList2::InsertFilter(FileSection* section, FilterKey key, uint64_t number)
{
    // The size is the only number this section takes, so one test covers a null section and every
    // other key.
    if (!section || key != FILTER_KEY_FILE_SIZE)
        return -1;
    section->max_size = number;
    return 0;
}

int BlackList2::InsertFilter(FileSection* section, FilterKey key, const ustring& text)
{
    return InsertText(section, key, text);
}

int BlackList2::InsertFilter(DirectorySection* section, FilterKey key, const ustring& text)
{
    return InsertText(section, key, text);
}

int BlackList2::RemoveFilter(CommonSection* section, FilterKey key, const ustring& text)
{
    return RemoveText(section, key, text);
}

int BlackList2::RemoveFilter(FileSection* section, FilterKey key, const ustring& text)
{
    return RemoveText(section, key, text);
}

bool BlackList2::StringSetValueExist(const value_type_string_set& set, const ustring& text)
{
    // A set that was destroyed has no slots to look at, so nothing can be found in it.
    if (set.capacity == 0 || !set.set)
        return false;
    // Built from a C string, the view ends at the first NUL, so the comparison sees the same text
    // that an insert would store.
    const std::string_view wanted = TextOf(text);
    for (size_t i = 0; i < set.used; ++i) {
        // A slot without a string is passed over, because there is nothing to compare.
        if (set.set[i] && EqualsFolded(set.set[i].get(), wanted))
            return true;
    }
    return false;
}
