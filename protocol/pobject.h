#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ustring/ustring.h"

// The dynamically typed value of every message: null, array, map keyed by
// ustring (byte-wise order), unsigned 64-bit integer, string, or binary (a
// region of a local file). A PObject owns its whole tree; copies are deep.
// Reading a member or element that does not exist yields a shared null
// value, so lookups never fail. One tree is used by one thread at a time.
class PObject {
public:
    enum Kind {
        NULL_TYPE = 0,
        ARRAY_TYPE = 1,
        MAP_TYPE = 2,
        INTEGER_TYPE = 3,
        STRING_TYPE = 4,
        BINARY_TYPE = 5
    };

    typedef std::vector<PObject> array_type;
    typedef std::map<ustring, PObject> map_type;
    typedef uint64_t integer_type;
    typedef ustring string_type;

    // The bytes of a binary live in a file, never in the object.
    struct binary_type {
        uint64_t offset;
        uint64_t length;
        string_type path;

        binary_type() : offset(0), length(0) {}
        void clear();
        // A binary without a path is empty, whatever its numbers.
        bool empty() const { return path.empty(); }
    };

    static const binary_type empty_binary;
    static const string_type empty_string;
    static const map_type empty_map;
    static const array_type empty_array;
    static const PObject empty_object;

    PObject() = default;
    PObject(const PObject& o);
    // The source is left null.
    PObject(PObject&& o) noexcept;
    PObject(const char* s);
    PObject(const string_type& s);
    PObject(integer_type n);
    ~PObject() = default;

    // Every assignment builds the new value before releasing the old one, so
    // the source may be this object or a value nested inside it.
    PObject& operator=(const PObject& o);
    PObject& operator=(PObject&& o) noexcept;
    PObject& operator=(const string_type& s);
    PObject& operator=(const char* s);
    PObject& operator=(integer_type n);
    PObject& operator=(uint32_t n);
    // Sign-extended: -1 is stored as 2^64 - 1.
    PObject& operator=(int32_t n);
    PObject& operator=(int64_t n);
    PObject& operator=(bool b);
    PObject& operator=(const map_type& m);
    PObject& operator=(const array_type& a);
    PObject& operator=(const binary_type& b);

    int getType() const { return static_cast<int>(data.index()); }
    bool isNull() const { return data.index() == NULL_TYPE; }
    bool isArray() const { return data.index() == ARRAY_TYPE; }
    bool isMap() const { return data.index() == MAP_TYPE; }
    bool isInteger() const { return data.index() == INTEGER_TYPE; }
    bool isString() const { return data.index() == STRING_TYPE; }
    bool isBinary() const { return data.index() == BINARY_TYPE; }
    bool isContainer() const { return isArray() || isMap(); }
    bool isPrimitive() const { return isString() || isInteger() || isBinary(); }
    // True for null; never for an integer; for the other kinds when they
    // hold no bytes, entries, elements or path.
    bool isEmpty() const;
    bool hasMember(const string_type& key) const;

    // The held value, or the shared empty one when the kind differs.
    const map_type& asMap() const;
    const array_type& asArray() const;
    const binary_type& asBinary() const;
    // The held value; an object of another kind first becomes an empty
    // value of the asked kind.
    map_type& asMap();
    array_type& asArray();
    binary_type& asBinary();

    // A string's copy; an integer's low 32 bits as unsigned decimal; else "".
    string_type asString() const;
    uint64_t asUInt64() const;
    uint64_t asInteger() const { return asUInt64(); }
    int64_t asInt64() const { return static_cast<int64_t>(asUInt64()); }
    uint32_t asUInt32() const { return static_cast<uint32_t>(asUInt64()); }
    int32_t asInt32() const { return static_cast<int32_t>(asUInt64()); }
    uint16_t asUInt16() const { return static_cast<uint16_t>(asUInt64()); }
    int16_t asInt16() const { return static_cast<int16_t>(asUInt64()); }
    uint8_t asUInt8() const { return static_cast<uint8_t>(asUInt64()); }
    int8_t asInt8() const { return static_cast<int8_t>(asUInt64()); }
    // An integer: non-zero; any other kind: not isEmpty().
    bool asBool() const;

    // The member, or the shared null object.
    const PObject& operator[](const string_type& key) const;
    // The member, inserted null when absent; an object that is not a map
    // first becomes an empty map.
    PObject& operator[](const string_type& key);
    // An array's element i, or a map's value at position i in key order;
    // the shared null object when there is none.
    const PObject& operator[](size_t i) const;
    // An array's element i, or a map's value at position i in key order;
    // throws std::out_of_range ("out_of_range: PObject::operator[]") past the
    // end and for every other kind.
    PObject& operator[](size_t i);

    void clear();
    void swap(PObject& o) noexcept;
    void copy(const PObject& o);
    // One-line text form for debug logs.
    string_type toString() const;

private:
    // One owned heap value per kind (the integer inline), indexed by Kind.
    typedef std::variant<std::monostate, std::unique_ptr<array_type>, std::unique_ptr<map_type>, integer_type,
                         std::unique_ptr<string_type>, std::unique_ptr<binary_type>>
        value_type;

    static value_type clone(const value_type& v);
    void appendText(std::string& out) const;

    value_type data;
};

// Deep equality: same kind and equal values (binaries: all three fields).
bool operator==(const PObject& a, const PObject& b);
bool operator!=(const PObject& a, const PObject& b);

// Defined here so that they are constructed before any static object of a
// file that includes this header.
inline const PObject::binary_type PObject::empty_binary{};
inline const PObject::string_type PObject::empty_string{};
inline const PObject::map_type PObject::empty_map{};
inline const PObject::array_type PObject::empty_array{};
inline const PObject PObject::empty_object{};
