#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

typedef uint16_t uchar16_t;

// The string type of all non-Qt code: UTF-8 bytes, which are the value, with
// a UTF-16 copy built on demand and dropped whenever the bytes change.
// Lengths and positions count bytes; comparisons are byte-wise. Buffers are
// sized exactly to each request and shrink when a request falls below half
// of them, so a string never holds much more memory than its text.
//
// One object is used by one thread at a time, also for reading:
// c_str_utf16() stores the copy it builds.
class ustring {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    enum normalization_form { NFC = 0, NFD = 1 };

    ustring();
    ustring(const ustring& s);
    ustring(ustring&& s);
    ustring(const char* s);
    ustring(const uchar16_t* s);
    ustring(const std::string& s);
    explicit ustring(std::string_view s);
    ustring(char c);
    ~ustring();

    const char* c_str() const { return bytes(); }
    const char* c_str_utf8() const { return bytes(); }
    // Builds the copy when none is held; bytes that are not UTF-8 give an
    // empty copy, a warning on standard error, and a new try on every call.
    const uchar16_t* c_str_utf16() const;

    size_t length() const { return data_len; }
    size_t size() const { return data_len; }
    bool empty() const { return data_len == 0; }
    // Bytes allocated for the UTF-8 buffer (terminating NUL included).
    size_t capacity() const { return data_cap; }
    // Code units of the UTF-16 copy held now; 0 when none is held.
    size_t utf16_length() const { return wdata_len; }
    // Units allocated for the UTF-16 buffer (terminating zero included).
    size_t utf16_capacity() const { return wdata_cap; }

    std::string_view view() const { return std::string_view(bytes(), data_len); }
    std::string str() const { return std::string(bytes(), data_len); }

    // The caller keeps i at most length().
    char operator[](size_t i) const { return bytes()[i]; }
    // Drops the UTF-16 copy, since the caller may write through the reference.
    char& operator[](size_t i);

    void swap(ustring& s);

    ustring& append(const char* s);
    ustring& append(const char* s, size_t n);
    ustring& append(char c, size_t n = 1);
    ustring& append(const ustring& s, size_t pos = 0, size_t n = npos);
    ustring& append(const std::string& s, size_t pos = 0, size_t n = npos);
    ustring& append(const uchar16_t* s);
    ustring& append(const uchar16_t* s, size_t n);
    ustring& append(uchar16_t c, size_t n = 1);

    ustring& assign(const char* s);
    ustring& assign(const char* s, size_t n);
    ustring& assign(char c, size_t n = 1);
    ustring& assign(const ustring& s, size_t pos = 0, size_t n = npos);
    ustring& assign(const std::string& s, size_t pos = 0, size_t n = npos);
    ustring& assign(const uchar16_t* s);
    ustring& assign(const uchar16_t* s, size_t n);
    ustring& assign(uchar16_t c, size_t n = 1);

    ustring& operator=(const ustring& s);
    ustring& operator=(ustring&& s);
    ustring& operator=(const std::string& s);
    ustring& operator=(const char* s);
    ustring& operator=(char c);
    ustring& operator=(const uchar16_t* s);
    ustring& operator=(uchar16_t c);

    ustring& operator+=(const ustring& s);
    ustring& operator+=(const std::string& s);
    ustring& operator+=(const char* s);
    ustring& operator+=(char c);
    ustring& operator+=(const uchar16_t* s);
    ustring& operator+=(uchar16_t c);

    ustring& clear();

    ustring& ltrim(const char* set);
    ustring& ltrim(const ustring& set);
    ustring& rtrim(const char* set);
    ustring& rtrim(const ustring& set);
    ustring& trim(const char* set);
    ustring& trim(const ustring& set);

    ustring& replace(char a, char b);

    // Searches treat the bytes as a NUL-terminated sequence and return a byte
    // position or npos.
    size_t find(const char* s, size_t pos = 0) const;
    size_t find(char c, size_t pos = 0) const;
    size_t find(const ustring& s, size_t pos = 0) const;
    size_t find(const std::string& s, size_t pos = 0) const;
    size_t rfind(const char* s, size_t pos = npos) const;
    size_t rfind(char c, size_t pos = npos) const;
    size_t rfind(const ustring& s, size_t pos = npos) const;
    size_t rfind(const std::string& s, size_t pos = npos) const;
    size_t find_first_of(const char* set, size_t pos = 0) const;
    size_t find_first_of(char c, size_t pos = 0) const;
    size_t find_first_of(const ustring& set, size_t pos = 0) const;
    size_t find_first_of(const std::string& set, size_t pos = 0) const;
    size_t find_first_not_of(const char* set, size_t pos = 0) const;
    size_t find_first_not_of(char c, size_t pos = 0) const;
    size_t find_first_not_of(const ustring& set, size_t pos = 0) const;
    size_t find_first_not_of(const std::string& set, size_t pos = 0) const;
    size_t find_last_of(const char* set, size_t pos = npos) const;
    size_t find_last_of(char c, size_t pos = npos) const;
    size_t find_last_of(const ustring& set, size_t pos = npos) const;
    size_t find_last_of(const std::string& set, size_t pos = npos) const;
    size_t find_last_not_of(const char* set, size_t pos = npos) const;
    size_t find_last_not_of(char c, size_t pos = npos) const;
    size_t find_last_not_of(const ustring& set, size_t pos = npos) const;
    size_t find_last_not_of(const std::string& set, size_t pos = npos) const;

    // Throws std::out_of_range ("substr") when pos is beyond length().
    ustring substr(size_t pos = 0, size_t n = npos) const;

    int compare(const ustring& s) const;
    // Compares at most the first n bytes, without case folding.
    int compare(const ustring& s, size_t n) const;
    // Byte-wise three-way comparison; nocase folds only the ASCII letters.
    static int compare(const ustring& a, const ustring& b, bool nocase);

    // Empty on an ICU failure (with a warning on standard error).
    static ustring normalize(const ustring& s, normalization_form f);
    ustring normalize(normalization_form f) const;

    static bool is_valid(const ustring& s);

private:
    void realloc_data(size_t n);
    void realloc_wdata(size_t n) const;
    void set_length(size_t n);
    void drop_utf16() const;
    int convert_from_data() const;
    int convert_from_wdata();
    ustring& append_bytes(const char* s, size_t n);
    ustring& append_units(const uchar16_t* s, size_t n);
    size_t search_length() const;

    char* bytes() { return heap ? heap.get() : small; }
    const char* bytes() const { return heap ? heap.get() : small; }

    // A buffer of up to kSmall bytes, the NUL included, lives in the object
    // itself, so that most keys and names cost no allocation; capacity()
    // still follows the sizing rule above. The UTF-16 copy gets a buffer
    // only once one is built.
    static constexpr size_t kSmall = 16;
    std::unique_ptr<char[]> heap;
    char small[kSmall];
    size_t data_len;
    size_t data_cap;
    mutable std::unique_ptr<uchar16_t[]> wdata;
    mutable size_t wdata_len;
    mutable size_t wdata_cap;
};

void swap(ustring& a, ustring& b);

ustring operator+(const ustring& a, const ustring& b);
ustring operator+(const ustring& a, const char* b);
ustring operator+(const ustring& a, char b);
ustring operator+(const ustring& a, const uchar16_t* b);
ustring operator+(const ustring& a, uchar16_t b);

bool operator<(const ustring& a, const ustring& b);
bool operator>(const ustring& a, const ustring& b);
bool operator==(const ustring& a, const ustring& b);
bool operator!=(const ustring& a, const ustring& b);
bool operator<=(const ustring& a, const ustring& b);
bool operator>=(const ustring& a, const ustring& b);
// Literal forms, so that comparing with a text builds no temporary string.
bool operator==(const ustring& a, const char* b);
bool operator!=(const ustring& a, const char* b);
bool operator==(const char* a, const ustring& b);
bool operator!=(const char* a, const ustring& b);

std::ostream& operator<<(std::ostream& os, const ustring& s);
std::istream& operator>>(std::istream& is, ustring& s);

namespace std {
// Hashes the bytes before the first NUL, the part that equality compares.
template <>
struct hash<ustring> {
    size_t operator()(const ustring& s) const noexcept;
};
} // namespace std
