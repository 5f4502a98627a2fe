/*
 * Implements a byte string meant to hold UTF-8, with an optional UTF-16 copy made through ICU. The
 * bytes are the main form: edits to them go through a change of length that marks the copy as
 * absent, and the next request for UTF-16 converts it again. Edits given in UTF-16 go the other
 * way, extending the copy first and then rebuilding the bytes from it. A length of 0 for the copy
 * means that there is none to rely on, so code that writes bytes directly has to drop the copy
 * itself. Comparing, hashing and searching stop at the first NUL, while copying, joining and
 * stream output use the stored length.
 */
#include "ustring/ustring.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace {

// The smallest starting capacity, terminator included: an empty string starts with 4, a text of 10
// bytes with 11.
constexpr size_t kInitialCapacity = 4;

UChar* as_uchar(uchar16_t* p)
{
    return reinterpret_cast<UChar*>(p);
}

const UChar* as_uchar(const uchar16_t* p)
{
    return reinterpret_cast<const UChar*>(p);
}

// Reports a failed ICU call on stderr and nothing more; the caller decides what the string holds
// afterwards.
void warn(const char* call, UErrorCode status, int line)
{
    fprintf(stderr, "Warning: %s: error code %d at line %d\n", call, static_cast<int>(status), line);
}

// Counts units before the zero unit, at most max. The limit is tested before the unit is read, so
// a buffer of exactly max units needs no terminator.
size_t units_length(const uchar16_t* s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n] != 0) {
        ++n;
    }
    return n;
}

// Whether p points into [begin, begin + n]; std::less gives a total order
// even for pointers into unrelated objects.
template <typename T>
bool points_into(const T* p, const T* begin, size_t n)
{
    const std::less<const T*> before;
    // The end counts as inside, so a pointer to the terminating NUL is treated as the string's
    // own.
    return !before(p, begin) && !before(begin + n, p);
}

// Folds ASCII letters only; bytes of multi-byte UTF-8 characters pass through unchanged, so
// accented letters still differ by case.
unsigned char fold(unsigned char c, bool nocase)
{
    return (nocase && c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Orders by unsigned byte value up to the first NUL, so bytes from 0x80 up sort after ASCII. With
// nocase "Ab" and "aB" give 0; without it the result is 'A' - 'a', which is -32.
int compare_bytes(const char* a, const char* b, bool nocase)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (;; ++p, ++q) {
        const int ca = fold(*p, nocase);
        const int cb = fold(*q, nocase);
        if (ca != cb || ca == 0) {
            return ca - cb;
        }
    }
}

// A position equal to the size is accepted and stands for the empty rest; only one beyond it
// throws.
void check_position(size_t pos, size_t size, const char* what)
{
    if (pos > size) {
        throw std::out_of_range(what);
    }
}

} // namespace

ustring::ustring() : ustring(std::string_view()) {}

// Copies the text only; the new string makes its own UTF-16 copy when asked for one.
ustring::ustring(const ustring& s) : ustring(s.view()) {}

// Starts as a valid empty string and swaps, which leaves s empty and usable.
ustring::ustring(ustring&& s) : ustring()
{
    swap(s);
}

ustring::ustring(const char* s) : ustring(std::string_view(s != nullptr ? s : "")) {}

ustring::ustring(const uchar16_t* s) : ustring()
{
    append(s);
}

ustring::ustring(const std::string& s) : ustring(std::string_view(s)) {}

ustring::ustring(std::string_view s)
    : data_len(s.size()), data_cap(std::max(kInitialCapacity, s.size() + 1)), wdata_len(0), wdata_cap(0)
{
    // The heap is used only when the capacity exceeds kSmall; shorter text lives inside the
    // object. realloc_data() keeps to the same rule.
    if (data_cap > kSmall)
        heap.reset(new char[data_cap]);
    // An empty view may carry a null pointer, which memcpy must not be given even for 0 bytes.
    if (!s.empty()) {
        memcpy(bytes(), s.data(), s.size());
    }
    bytes()[data_len] = '\0';
}

ustring::ustring(char c) : ustring(std::string_view(&c, 1)) {}

ustring::~ustring() = default;

// Makes the capacity n, terminator included, unless the present one is large enough and at most
// twice n. With a capacity of 100, a request for 50 changes nothing, while 40 moves the text to a
// smaller buffer. It may therefore shrink as well as grow, and pointers into the bytes may become
// invalid. Text beyond n is cut without a new terminator or length, which the caller has to set.
void ustring::realloc_data(size_t n)
{
    if (n <= data_cap && 2 * n >= data_cap) {
        return;
    }
    const size_t keep = std::min(data_len + 1, n);
    if (n <= kSmall) {
        if (heap) {
            memcpy(small, heap.get(), keep);
            heap.reset();
        }
    } else {
        // Allocated before anything is changed, so a failed allocation leaves the string as it
        // was.
        std::unique_ptr<char[]> grown(new char[n]);
        memcpy(grown.get(), bytes(), keep);
        heap = std::move(grown);
    }
    data_cap = n;
}

// The UTF-16 counterpart of realloc_data(), with n counted in units. After it wdata is not null,
// and a first allocation starts with a zero unit so that it reads as empty text.
void ustring::realloc_wdata(size_t n) const
{
    if (wdata && n <= wdata_cap && 2 * n >= wdata_cap) {
        return;
    }
    std::unique_ptr<uchar16_t[]> grown(new uchar16_t[n]);
    if (wdata)
        memcpy(grown.get(), wdata.get(), std::min(wdata_len + 1, n) * sizeof(uchar16_t));
    else
        grown[0] = 0;
    wdata = std::move(grown);
    wdata_cap = n;
}

// Marks the copy as absent but keeps its buffer for the next conversion.
void ustring::drop_utf16() const
{
    wdata_len = 0;
    if (wdata)
        wdata[0] = 0;
}

// Ends each change made to the bytes: sets the length, terminates and drops the now outdated
// UTF-16 copy. The capacity must already be at least n + 1.
void ustring::set_length(size_t n)
{
    data_len = n;
    bytes()[n] = '\0';
    drop_utf16();
}

// Rebuilds the UTF-16 copy from the bytes: 0, or -1 when they are not valid UTF-8, which leaves
// the bytes alone and the copy empty. The length -1 makes ICU read up to the first NUL, so bytes
// after an embedded NUL do not reach the copy.
int ustring::convert_from_data() const
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    // This call only measures. With no room to write it reports an overflow for non-empty text,
    // and ICU functions do nothing when entered with an error, hence the reset of status before
    // the real call.
    u_strFromUTF8(nullptr, 0, &needed, bytes(), -1, &status);
    realloc_wdata(static_cast<size_t>(needed) + 1);
    status = U_ZERO_ERROR;
    int32_t written = 0;
    u_strFromUTF8(as_uchar(wdata.get()), static_cast<int32_t>(wdata_cap), &written, bytes(), -1, &status);
    if (U_FAILURE(status)) {
        warn("u_strFromUTF8", status, __LINE__);
        drop_utf16();
        return -1;
    }
    wdata_len = static_cast<size_t>(written);
    wdata[wdata_len] = 0;
    return 0;
}

// Rebuilds the bytes from the UTF-16 copy, which must be allocated and terminated. It measures
// first, as convert_from_data() does. On a failure, such as an unpaired surrogate, bytes and copy
// both end up empty and the result is -1.
int ustring::convert_from_wdata()
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8(nullptr, 0, &needed, as_uchar(wdata.get()), -1, &status);
    realloc_data(static_cast<size_t>(needed) + 1);
    status = U_ZERO_ERROR;
    int32_t written = 0;
    u_strToUTF8(bytes(), static_cast<int32_t>(data_cap), &written, as_uchar(wdata.get()), -1, &status);
    if (U_FAILURE(status)) {
        warn("u_strToUTF8", status, __LINE__);
        set_length(0);
        return -1;
    }
    data_len = static_cast<size_t>(written);
    bytes()[data_len] = '\0';
    return 0;
}

// Converts on demand. The result is not null: text that cannot be converted gives an empty one,
// and is tried again on each call because the length stays 0. The pointer holds until the string
// next changes. Although const, this writes the cached copy, so threads sharing one object need a
// lock even for reading.
const uchar16_t* ustring::c_str_utf16() const
{
    if (wdata_len == 0) {
        convert_from_data();
    }
    return wdata.get();
}

char& ustring::operator[](size_t i)
{
    // The caller may write through the reference, so the copy is dropped beforehand. A reference
    // kept past a later c_str_utf16() must not be written through, since nothing would drop the
    // new copy.
    drop_utf16();
    return bytes()[i];
}

void ustring::swap(ustring& s)
{
    using std::swap;
    swap(heap, s.heap);
    // Short text lies in the object itself, so the array is exchanged too; pointers to such text
    // stay with the object, not with the text.
    swap(small, s.small);
    swap(data_len, s.data_len);
    swap(data_cap, s.data_cap);
    swap(wdata, s.wdata);
    swap(wdata_len, s.wdata_len);
    swap(wdata_cap, s.wdata_cap);
}

void swap(ustring& a, ustring& b)
{
    a.swap(b);
}

// The byte appends end here. n is taken as given, so NUL bytes within the range are kept.
ustring& ustring::append_bytes(const char* s, size_t n)
{
    if (n == 0) {
        return *this;
    }
    // The source may be this string's own buffer, which the resize can move.
    const bool own = points_into(s, static_cast<const char*>(bytes()), data_len);
    // An offset outlives the move of the buffer where the pointer would not. Appending "abc" to
    // itself gives offset 0 and n 3, a request for 7 bytes, and "abcabc".
    const size_t offset = own ? static_cast<size_t>(s - bytes()) : 0;
    realloc_data(data_len + n + 1);
    memmove(bytes() + data_len, own ? bytes() + offset : s, n);
    set_length(data_len + n);
    return *this;
}

// The UTF-16 appends end here: the units are added to the copy, then all the bytes are rebuilt
// from it, so the cost grows with the whole text. Lengths differ between the two forms: a
// character outside the basic plane adds 2 units but 4 bytes.
ustring& ustring::append_units(const uchar16_t* s, size_t n)
{
    if (n == 0) {
        return *this;
    }
    // An absent copy has to be made first, or the rebuild below would replace the existing bytes
    // with the new units alone.
    if (wdata_len == 0 && data_len != 0 && convert_from_data() < 0) {
        // Bytes that are not UTF-8 have no UTF-16 form to extend; they are
        // kept, and only the new units go through the conversion.
        const ustring tail(ustring().append_units(s, n));
        return append_bytes(tail.bytes(), tail.data_len);
    }
    const bool own = points_into(s, static_cast<const uchar16_t*>(wdata.get()), wdata_len);
    const size_t offset = own ? static_cast<size_t>(s - wdata.get()) : 0;
    realloc_wdata(wdata_len + n + 1);
    memmove(wdata.get() + wdata_len, own ? wdata.get() + offset : s, n * sizeof(uchar16_t));
    wdata_len += n;
    wdata[wdata_len] = 0;
    convert_from_wdata();
    return *this;
}

ustring& ustring::append(const char* s)
{
    return s != nullptr ? append_bytes(s, strlen(s)) : *this;
}

// n is an upper limit: the append stops earlier at a NUL. The std::string overload goes by size
// and keeps NUL bytes.
ustring& ustring::append(const char* s, size_t n)
{
    return s != nullptr ? append_bytes(s, strnlen(s, n)) : *this;
}

ustring& ustring::append(char c, size_t n)
{
    if (n == 0) {
        return *this;
    }
    realloc_data(data_len + n + 1);
    memset(bytes() + data_len, c, n);
    set_length(data_len + n);
    return *this;
}

// The default-like value npos for n means the rest, through std::min: "hello" from position 3 adds
// "lo". s may be this string, as append_bytes() allows for that.
ustring& ustring::append(const ustring& s, size_t pos, size_t n)
{
    check_position(pos, s.data_len, "substr");
    return append_bytes(s.bytes() + pos, std::min(n, s.data_len - pos));
}

ustring& ustring::append(const std::string& s, size_t pos, size_t n)
{
    check_position(pos, s.size(), "basic_string::substr");
    return append_bytes(s.data() + pos, std::min(n, s.size() - pos));
}

ustring& ustring::append(const uchar16_t* s)
{
    return s != nullptr ? append_units(s, units_length(s, npos)) : *this;
}

ustring& ustring::append(const uchar16_t* s, size_t n)
{
    return s != nullptr ? append_units(s, units_length(s, n)) : *this;
}

ustring& ustring::append(uchar16_t c, size_t n)
{
    // A zero unit ends UTF-16 text; appending it would leave bytes and copy
    // out of step.
    if (c == 0) {
        return *this;
    }
    // With n 0 the vector's pointer may be null; append_units() returns before using it.
    const std::vector<uchar16_t> units(n, c);
    return append_units(units.data(), n);
}

ustring& ustring::assign(const char* s)
{
    return assign(s, npos);
}

// Takes at most n bytes, up to a NUL; null empties the string. s may point into this string's own
// bytes.
ustring& ustring::assign(const char* s, size_t n)
{
    if (s == nullptr) {
        return clear();
    }
    if (!points_into(s, static_cast<const char*>(bytes()), data_len)) {
        set_length(0);
        return append_bytes(s, strnlen(s, n));
    }
    // Part of this string's own bytes: move them to the front.
    const size_t offset = static_cast<size_t>(s - bytes());
    const size_t count = strnlen(s, n);
    if (offset == 0 && count == data_len) {
        return *this;
    }
    // The move comes before the shrink, which keeps only the front of the buffer. Assigning
    // "hello" from its own offset 2 moves 3 bytes forward, giving "llo" and a request for 4 bytes.
    memmove(bytes(), s, count);
    set_length(count);
    realloc_data(count + 1);
    return *this;
}

ustring& ustring::assign(char c, size_t n)
{
    set_length(0);
    return append(c, n);
}

// A position beyond the end throws before anything is changed.
ustring& ustring::assign(const ustring& s, size_t pos, size_t n)
{
    check_position(pos, s.data_len, "substr");
    if (&s == this) {
        // Emptying this string first would also wipe the source, so the part is copied out
        // beforehand.
        const ustring part = s.substr(pos, n);
        return assign(part);
    }
    set_length(0);
    return append(s, pos, n);
}

ustring& ustring::assign(const std::string& s, size_t pos, size_t n)
{
    check_position(pos, s.size(), "basic_string::substr");
    set_length(0);
    return append(s, pos, n);
}

ustring& ustring::assign(const uchar16_t* s)
{
    return assign(s, npos);
}

ustring& ustring::assign(const uchar16_t* s, size_t n)
{
    if (s == nullptr) {
        return clear();
    }
    // With a copy length of 0 there is no text of its own to move, so the units are treated as
    // foreign.
    if (!points_into(s, static_cast<const uchar16_t*>(wdata.get()), wdata_len) || wdata_len == 0) {
        set_length(0);
        return append_units(s, units_length(s, n));
    }
    // Part of this string's own UTF-16 copy: move it to the front and
    // rebuild the bytes from it.
    const size_t offset = static_cast<size_t>(s - wdata.get());
    const size_t count = units_length(s, n);
    if (offset == 0 && count == wdata_len) {
        return *this;
    }
    memmove(wdata.get(), s, count * sizeof(uchar16_t));
    wdata_len = count;
    wdata[count] = 0;
    // A copy of length 0 counts as absent, so the bytes have to be emptied along with it.
    if (count == 0) {
        return clear();
    }
    convert_from_wdata();
    return *this;
}

ustring& ustring::assign(uchar16_t c, size_t n)
{
    set_length(0);
    return append(c, n);
}

ustring& ustring::operator=(const ustring& s)
{
    if (&s == this) {
        return *this;
    }
    return assign(s);
}

// Swaps instead of freeing: s receives this string's former text, and moving a string to itself
// changes nothing.
ustring& ustring::operator=(ustring&& s)
{
    swap(s);
    return *this;
}

ustring& ustring::operator=(const std::string& s)
{
    return assign(s);
}

ustring& ustring::operator=(const char* s)
{
    return assign(s);
}

// A NUL character gives a string of length 1, unlike the uchar16_t overload, where a zero unit
// gives an empty one.
ustring& ustring::operator=(char c)
{
    return assign(c, 1);
}

ustring& ustring::operator=(const uchar16_t* s)
{
    return assign(s);
}

ustring& ustring::operator=(uchar16_t c)
{
    return assign(c, 1);
}

ustring& ustring::operator+=(const ustring& s)
{
    return append(s);
}

ustring& ustring::operator+=(const std::string& s)
{
    return append(s);
}

ustring& ustring::operator+=(const char* s)
{
    return append(s);
}

ustring& ustring::operator+=(char c)
{
    return append(c, 1);
}

ustring& ustring::operator+=(const uchar16_t* s)
{
    return append(s);
}

ustring& ustring::operator+=(uchar16_t c)
{
    return append(c, 1);
}

ustring& ustring::clear()
{
    set_length(0);
    return *this;
}

// The set is a list of single bytes, not of UTF-8 characters, and ends at its first NUL. When
// nothing is trimmed the UTF-16 copy stays.
ustring& ustring::ltrim(const char* set)
{
    const std::string_view trimmed(set != nullptr ? set : "");
    size_t first = 0;
    while (first < data_len && trimmed.find(bytes()[first]) != std::string_view::npos) {
        ++first;
    }
    if (first == 0) {
        return *this;
    }
    memmove(bytes(), bytes() + first, data_len - first);
    set_length(data_len - first);
    return *this;
}

ustring& ustring::ltrim(const ustring& set)
{
    return ltrim(set.c_str());
}

// Works from the end with the same byte set rules as ltrim(); only the length changes, without
// moving or shrinking the buffer.
ustring& ustring::rtrim(const char* set)
{
    const std::string_view trimmed(set != nullptr ? set : "");
    size_t end = data_len;
    while (end > 0 && trimmed.find(bytes()[end - 1]) != std::string_view::npos) {
        --end;
    }
    if (end != data_len) {
        set_length(end);
    }
    return *this;
}

ustring& ustring::rtrim(const ustring& set)
{
    return rtrim(set.c_str());
}

ustring& ustring::trim(const char* set)
{
    return ltrim(set).rtrim(set);
}

ustring& ustring::trim(const ustring& set)
{
    return trim(set.c_str());
}

// Changes bytes up to the first NUL. It writes past set_length(), hence the drop of the UTF-16
// copy, done once and only after a real change.
ustring& ustring::replace(char a, char b)
{
    const size_t end = search_length();
    bool changed = false;
    for (size_t i = 0; i < end; ++i) {
        if (bytes()[i] == a) {
            bytes()[i] = b;
            changed = true;
        }
    }
    if (changed) {
        drop_utf16();
    }
    return *this;
}

// Length up to the first NUL, which is shorter than data_len when the text has embedded NUL bytes.
size_t ustring::search_length() const
{
    return strlen(bytes());
}

namespace {

// The searches below work on the text before the first NUL; the position
// rules come from length(), which differs only when NUL bytes are embedded.
struct Searched {
    std::string_view text;
    size_t length;

    // Limits a start position to the last byte, so npos means from the end. length must not be 0,
    // where the subtraction would wrap; the callers test that first.
    size_t backward_start(size_t pos) const { return pos < length ? pos : length - 1; }

    // An empty needle matches at pos, but only before the end: in "abc" it is found at 2 and not
    // at 3, where std::string would return 3.
    size_t find(std::string_view needle, size_t pos) const
    {
        if (pos >= length) {
            return ustring::npos;
        }
        return needle.empty() ? pos : text.find(needle, pos);
    }

    // pos is the last place where a match may begin: in "abcabc", npos becomes 5 and "abc" is
    // found at 3.
    size_t rfind(std::string_view needle, size_t pos) const
    {
        if (length == 0) {
            return ustring::npos;
        }
        const size_t start = backward_start(pos);
        return needle.empty() ? start : text.rfind(needle, start);
    }

    // An empty set matches nothing here, while in first_not_of() it excludes nothing and pos
    // itself is the answer.
    size_t first_of(std::string_view set, size_t pos) const
    {
        return pos >= length || set.empty() ? ustring::npos : text.find_first_of(set, pos);
    }

    size_t first_not_of(std::string_view set, size_t pos) const
    {
        if (pos >= length) {
            return ustring::npos;
        }
        return set.empty() ? pos : text.find_first_not_of(set, pos);
    }

    size_t last_of(std::string_view set, size_t pos) const
    {
        return length == 0 || set.empty() ? ustring::npos : text.find_last_of(set, backward_start(pos));
    }

    // With an empty set the last byte allowed by pos is the answer, mirroring first_not_of().
    size_t last_not_of(std::string_view set, size_t pos) const
    {
        if (length == 0) {
            return ustring::npos;
        }
        const size_t start = backward_start(pos);
        return set.empty() ? start : text.find_last_not_of(set, start);
    }
};

// A null needle searches like an empty one.
std::string_view needle_of(const char* s)
{
    return std::string_view(s != nullptr ? s : "");
}

} // namespace

// Defines the four overloads of one search. The string overloads go through c_str(), so a needle
// ends at its first NUL. The char overload keeps its one byte even when it is NUL; find() then
// reports npos, as the searched text has none.
#define DV_USTRING_SEARCH(name, method)                                                                      \
    size_t ustring::name(const char* s, size_t pos) const                                                    \
    {                                                                                                        \
        return Searched{std::string_view(bytes(), search_length()), data_len}.method(needle_of(s), pos);     \
    }                                                                                                        \
    size_t ustring::name(char c, size_t pos) const                                                           \
    {                                                                                                        \
        return Searched{std::string_view(bytes(), search_length()), data_len}.method(                        \
            std::string_view(&c, 1), pos);                                                                   \
    }                                                                                                        \
    size_t ustring::name(const ustring& s, size_t pos) const                                                 \
    {                                                                                                        \
        return name(s.c_str(), pos);                                                                         \
    }                                                                                                        \
    size_t ustring::name(const std::string& s, size_t pos) const                                             \
    {                                                                                                        \
        return name(s.c_str(), pos);                                                                         \
    }

DV_USTRING_SEARCH(find, find)
DV_USTRING_SEARCH(rfind, rfind)
DV_USTRING_SEARCH(find_first_of, first_of)
DV_USTRING_SEARCH(find_first_not_of, first_not_of)
DV_USTRING_SEARCH(find_last_of, last_of)
DV_USTRING_SEARCH(find_last_not_of, last_not_of)

#undef DV_USTRING_SEARCH

ustring ustring::substr(size_t pos, size_t n) const
{
    // A position equal to the length gives an empty string, one beyond it throws. NUL bytes in the
    // range are kept.
    check_position(pos, data_len, "substr");
    return ustring(std::string_view(bytes() + pos, std::min(n, data_len - pos)));
}

int ustring::compare(const ustring& s) const
{
    return compare(*this, s, false);
}

// Compares at most n bytes: "abc" and "abd" are equal for n 2 and give -1 for n 3. Stopping at a
// common NUL keeps a large n from reading beyond the buffers.
int ustring::compare(const ustring& s, size_t n) const
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes());
    const unsigned char* q = reinterpret_cast<const unsigned char*>(s.bytes());
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != q[i] || p[i] == 0) {
            return p[i] - q[i];
        }
    }
    return 0;
}

int ustring::compare(const ustring& a, const ustring& b, bool nocase)
{
    return compare_bytes(a.c_str(), b.c_str(), nocase);
}

// Converts by way of UTF-16: NFC composes, and another form value decomposes. "é" as one unit
// (bytes C3 A9) becomes two units in the decomposed form, bytes 65 CC 81. Input that is not UTF-8,
// like an ICU failure, gives an empty string.
ustring ustring::normalize(const ustring& s, normalization_form f)
{
    if (s.empty()) {
        return ustring();
    }
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it is not closed here.
    const UNormalizer2* normalizer =
        unorm2_getInstance(nullptr, "nfc", f == NFC ? UNORM2_COMPOSE : UNORM2_DECOMPOSE, &status);
    if (U_FAILURE(status)) {
        warn("unorm2_getInstance", status, __LINE__);
        return ustring();
    }
    const UChar* source = as_uchar(s.c_str_utf16());
    // Measures only, like the first call in convert_from_data(); the overflow it reports for
    // non-empty output is cleared before the second call.
    const int32_t needed = unorm2_normalize(normalizer, source, -1, nullptr, 0, &status);
    ustring result;
    result.realloc_wdata(static_cast<size_t>(std::max(needed, 0)) + 1);
    status = U_ZERO_ERROR;
    const int32_t written = unorm2_normalize(normalizer, source, -1, as_uchar(result.wdata.get()),
                                             static_cast<int32_t>(result.wdata_cap), &status);
    if (U_FAILURE(status)) {
        warn("unorm2_normalize", status, __LINE__);
        return ustring();
    }
    if (written == 0) {
        return result;
    }
    // The units were written straight into the result's copy, so its length has to be set before
    // the bytes are built from it.
    result.wdata_len = static_cast<size_t>(written);
    result.wdata[result.wdata_len] = 0;
    result.convert_from_wdata();
    return result;
}

ustring ustring::normalize(normalization_form f) const
{
    return normalize(*this, f);
}

bool ustring::is_valid(const ustring& s)
{
    if (s.empty()) {
        return true;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(nullptr, 0, &needed, s.c_str(), -1, &status);
    // Measuring valid text without a buffer ends in an overflow error, so testing for failure in
    // general would reject it. Only the part before the first NUL is checked.
    return status != U_INVALID_CHAR_FOUND;
}

ustring operator+(const ustring& a, const ustring& b)
{
    // += returns a reference to the temporary; the return by value copies it before the temporary
    // ends.
    return ustring(a) += b;
}

ustring operator+(const ustring& a, const char* b)
{
    return ustring(a) += b;
}

ustring operator+(const ustring& a, char b)
{
    return ustring(a) += b;
}

ustring operator+(const ustring& a, const uchar16_t* b)
{
    return ustring(a) += b;
}

ustring operator+(const ustring& a, uchar16_t b)
{
    return ustring(a) += b;
}

// The relational operators rest on compare(), so they ignore what follows a NUL: "a" equals a
// string holding 'a', NUL, 'b'.
bool operator<(const ustring& a, const ustring& b)
{
    return ustring::compare(a, b, false) < 0;
}

bool operator>(const ustring& a, const ustring& b)
{
    return ustring::compare(a, b, false) > 0;
}

bool operator==(const ustring& a, const ustring& b)
{
    return ustring::compare(a, b, false) == 0;
}

bool operator!=(const ustring& a, const ustring& b)
{
    return !(a == b);
}

bool operator<=(const ustring& a, const ustring& b)
{
    return !(a > b);
}

bool operator>=(const ustring& a, const ustring& b)
{
    return !(a < b);
}

// Null compares equal to an empty string.
bool operator==(const ustring& a, const char* b)
{
    return compare_bytes(a.c_str(), b != nullptr ? b : "", false) == 0;
}

bool operator!=(const ustring& a, const char* b)
{
    return !(a == b);
}

bool operator==(const char* a, const ustring& b)
{
    return b == a;
}

bool operator!=(const char* a, const ustring& b)
{
    return !(b == a);
}

// Writes the stored length unformatted, embedded NUL bytes included; a field width set on the
// stream has no effect.
std::ostream& operator<<(std::ostream& os, const ustring& s)
{
    return os.write(s.c_str(), static_cast<std::streamsize>(s.length()));
}

// Reads one word delimited by whitespace. When the read fails, word is still empty and s is
// emptied too.
std::istream& operator>>(std::istream& is, ustring& s)
{
    std::string word;
    is >> word;
    s = word;
    return is;
}

// Hashes up to the first NUL, just as operator== compares. The two must change together, or equal
// keys could land in different buckets.
size_t std::hash<ustring>::operator()(const ustring& s) const noexcept
{
    return std::hash<std::string_view>()(std::string_view(s.c_str()));
}
