/*
 * Implements a dynamically typed value that is null, an integer, a string, an array, a map or a
 * binary reference. The integer sits directly in the variant, the other kinds behind owning
 * pointers, so copies go through clone and are deep, while moves and swaps only pass pointers on.
 * Const access never changes the object and answers a mismatch with a shared empty value; writable
 * access by key or through asMap, asArray and asBinary turns the object into the kind asked for.
 * Text output and comparison walk nested values recursively.
 */
#include "protocol/pobject.h"

#include <iterator>
#include <stdexcept>
#include <utility>

// Copying an array or map copies its elements through PObject's copy constructor, which comes back
// here for each nested value. The pointers are dereferenced unchecked: a non-null pointer behind
// every boxed type is an invariant of the class.
PObject::value_type PObject::clone(const value_type& v)
{
    switch (v.index()) {
    case ARRAY_TYPE:
        return std::make_unique<array_type>(*std::get<ARRAY_TYPE>(v));
    case MAP_TYPE:
        return std::make_unique<map_type>(*std::get<MAP_TYPE>(v));
    case INTEGER_TYPE:
        return std::get<INTEGER_TYPE>(v);
    case STRING_TYPE:
        return std::make_unique<string_type>(*std::get<STRING_TYPE>(v));
    case BINARY_TYPE:
        return std::make_unique<binary_type>(*std::get<BINARY_TYPE>(v));
    default:
        return std::monostate();
    }
}

void PObject::binary_type::clear()
{
    offset = 0;
    length = 0;
    path.clear();
}

PObject::PObject(const PObject& o) : data(clone(o.data)) {}

// A plain variant move would leave o with its old type and a null pointer, which the accessors
// would then dereference. The exchange leaves o as a proper null value instead.
PObject::PObject(PObject&& o) noexcept : data(std::exchange(o.data, value_type())) {}

PObject::PObject(const char* s) : data(std::make_unique<string_type>(s)) {}

PObject::PObject(const string_type& s) : data(std::make_unique<string_type>(s)) {}

PObject::PObject(integer_type n) : data(n) {}

void PObject::copy(const PObject& o)
{
    // The clone is finished before the old value is touched, so o may be this object or one nested
    // inside it, and an exception while cloning leaves the object unchanged. The old value is
    // released when fresh goes out of scope.
    value_type fresh = clone(o.data);
    data.swap(fresh);
}

PObject& PObject::operator=(const PObject& o)
{
    copy(o);
    return *this;
}

PObject& PObject::operator=(PObject&& o) noexcept
{
    // Taken out first: o may live inside the value about to be released.
    value_type taken = std::exchange(o.data, value_type());
    // Moving an object onto itself keeps its value: taken holds it while data is null, and the
    // swap puts it back.
    data.swap(taken);
    return *this;
}

PObject& PObject::operator=(const string_type& s)
{
    // The new string is complete before the old value is released, so s may belong to this
    // object's own contents. The map, array and binary assignments below rely on the same order.
    data = std::make_unique<string_type>(s);
    return *this;
}

PObject& PObject::operator=(const char* s)
{
    data = std::make_unique<string_type>(s);
    return *this;
}

PObject& PObject::operator=(integer_type n)
{
    data = n;
    return *this;
}

PObject& PObject::operator=(uint32_t n)
{
    return *this = static_cast<integer_type>(n);
}

PObject& PObject::operator=(int32_t n)
{
    // Widening to 64 bits first keeps the sign: -1 reads back from asUInt64 as
    // 18446744073709551615, and from asString, which takes the low 32 bits, as 4294967295.
    return *this = static_cast<integer_type>(static_cast<int64_t>(n));
}

PObject& PObject::operator=(int64_t n)
{
    return *this = static_cast<integer_type>(n);
}

PObject& PObject::operator=(bool b)
{
    // There is no separate boolean type: true is afterwards indistinguishable from the integer 1.
    return *this = static_cast<integer_type>(b ? 1 : 0);
}

PObject& PObject::operator=(const map_type& m)
{
    data = std::make_unique<map_type>(m);
    return *this;
}

PObject& PObject::operator=(const array_type& a)
{
    data = std::make_unique<array_type>(a);
    return *this;
}

PObject& PObject::operator=(const binary_type& b)
{
    data = std::make_unique<binary_type>(b);
    return *this;
}

bool PObject::isEmpty() const
{
    switch (data.index()) {
    case ARRAY_TYPE:
        return std::get<ARRAY_TYPE>(data)->empty();
    case MAP_TYPE:
        return std::get<MAP_TYPE>(data)->empty();
    case INTEGER_TYPE:
        // Even 0 counts as a value, so an object assigned false is not empty although asBool gives
        // false.
        return false;
    case STRING_TYPE:
        return std::get<STRING_TYPE>(data)->empty();
    case BINARY_TYPE:
        return std::get<BINARY_TYPE>(data)->empty();
    default:
        return true;
    }
}

// Tells a member that holds null from a missing one, which the const operator[] does not.
bool PObject::hasMember(const string_type& key) const
{
    return isMap() && std::get<MAP_TYPE>(data)->count(key) != 0;
}

const PObject::map_type& PObject::asMap() const
{
    return isMap() ? *std::get<MAP_TYPE>(data) : empty_map;
}

const PObject::array_type& PObject::asArray() const
{
    return isArray() ? *std::get<ARRAY_TYPE>(data) : empty_array;
}

const PObject::binary_type& PObject::asBinary() const
{
    return isBinary() ? *std::get<BINARY_TYPE>(data) : empty_binary;
}

// On any other type this discards the held value and starts an empty map, so calling it on a
// writable string loses the string. The writable asArray and asBinary do likewise.
PObject::map_type& PObject::asMap()
{
    if (!isMap()) {
        data = std::make_unique<map_type>();
    }
    return *std::get<MAP_TYPE>(data);
}

PObject::array_type& PObject::asArray()
{
    if (!isArray()) {
        data = std::make_unique<array_type>();
    }
    return *std::get<ARRAY_TYPE>(data);
}

PObject::binary_type& PObject::asBinary()
{
    if (!isBinary()) {
        data = std::make_unique<binary_type>();
    }
    return *std::get<BINARY_TYPE>(data);
}

PObject::string_type PObject::asString() const
{
    if (isString()) {
        return *std::get<STRING_TYPE>(data);
    }
    if (isInteger()) {
        // Only the low 32 bits are printed: 4294967297 gives "1". Code that needs the whole number
        // uses asUInt64.
        return string_type(std::to_string(static_cast<uint32_t>(std::get<INTEGER_TYPE>(data))));
    }
    return string_type();
}

uint64_t PObject::asUInt64() const
{
    return isInteger() ? std::get<INTEGER_TYPE>(data) : 0;
}

bool PObject::asBool() const
{
    // Other types are true when not empty, so the string "0" is true while the integer 0 is false.
    return isInteger() ? std::get<INTEGER_TYPE>(data) != 0 : !isEmpty();
}

const PObject& PObject::operator[](const string_type& key) const
{
    if (!isMap()) {
        return empty_object;
    }
    const map_type& members = *std::get<MAP_TYPE>(data);
    const auto it = members.find(key);
    return it != members.end() ? it->second : empty_object;
}

// Looking up a missing key here inserts it, and an object of another type becomes a map first. A
// lookup that must leave the object as it is needs a const reference or hasMember.
PObject& PObject::operator[](const string_type& key)
{
    if (isMap()) {
        return (*std::get<MAP_TYPE>(data))[key];
    }
    // The key may be part of the value that becoming a map releases.
    const string_type kept(key);
    return asMap()[kept];
}

const PObject& PObject::operator[](size_t i) const
{
    if (isArray()) {
        const array_type& elements = *std::get<ARRAY_TYPE>(data);
        return i < elements.size() ? elements[i] : empty_object;
    }
    if (isMap()) {
        const map_type& members = *std::get<MAP_TYPE>(data);
        // Maps can be read by position too, in their iteration order and not in order of insertion
        // by the caller: index 0 is the first member the iterator meets.
        return i < members.size() ? std::next(members.begin(), static_cast<std::ptrdiff_t>(i))->second
                                  : empty_object;
    }
    return empty_object;
}

PObject& PObject::operator[](size_t i)
{
    // An in-range array element is returned: a writable object picks this
    // overload for every positional read, and throwing there would end the
    // program on a plain `reply["files"][0]`.
    if (isArray()) {
        array_type& elements = *std::get<ARRAY_TYPE>(data);
        if (i < elements.size()) {
            return elements[i];
        }
    }
    if (isMap()) {
        map_type& members = *std::get<MAP_TYPE>(data);
        if (i < members.size()) {
            return std::next(members.begin(), static_cast<std::ptrdiff_t>(i))->second;
        }
    }
    // Unlike the key overload, this one neither grows nor converts anything, and the shared
    // empty_object is not handed out for writing, so an index past the end or an object of another
    // type throws.
    throw std::out_of_range("out_of_range: PObject::operator[]");
}

void PObject::clear()
{
    // Leaves null and not an empty container: a cleared array is no longer an array.
    data = std::monostate();
}

void PObject::swap(PObject& o) noexcept
{
    // Boxed contents stay where they are in memory, so references to array elements or map members
    // remain valid but now belong to the other object.
    data.swap(o.data);
}

void PObject::appendText(std::string& out) const
{
    // Everything is appended to the one string handed down the recursion. A map with the members a
    // = 1 and b = an array of null and "x" comes out as {"a": 1, "b": [null, "x"]}.
    switch (data.index()) {
    case ARRAY_TYPE: {
        out += '[';
        const char* separator = "";
        for (const PObject& element : *std::get<ARRAY_TYPE>(data)) {
            out += separator;
            element.appendText(out);
            separator = ", ";
        }
        out += ']';
        break;
    }
    case MAP_TYPE: {
        out += '{';
        const char* separator = "";
        for (const auto& member : *std::get<MAP_TYPE>(data)) {
            out += separator;
            out += '"';
            out += member.first.view();
            out += "\": ";
            member.second.appendText(out);
            separator = ", ";
        }
        out += '}';
        break;
    }
    case INTEGER_TYPE:
        // Prints the full stored value, where asString would cut it to 32 bits.
        out += std::to_string(std::get<INTEGER_TYPE>(data));
        break;
    case STRING_TYPE:
        out += '"';
        out += std::get<STRING_TYPE>(data)->view();
        out += '"';
        break;
    case BINARY_TYPE: {
        const binary_type& b = *std::get<BINARY_TYPE>(data);
        out +=
            "{offset: " + std::to_string(b.offset) + ", length: " + std::to_string(b.length) + ", path: \"";
        out += b.path.view();
        out += "\"}";
        break;
    }
    default:
        out += "null";
        break;
    }
}

PObject::string_type PObject::toString() const
{
    std::string out;
    appendText(out);
    return string_type(out);
}

bool operator==(const PObject& a, const PObject& b)
{
    // Types are compared before values, so the integer 1 and the string "1" differ although
    // asString gives the same text for both. Past this point each accessor below returns the held
    // value and never an empty substitute.
    if (a.getType() != b.getType()) {
        return false;
    }
    switch (a.getType()) {
    case PObject::ARRAY_TYPE:
        return a.asArray() == b.asArray();
    case PObject::MAP_TYPE:
        return a.asMap() == b.asMap();
    case PObject::INTEGER_TYPE:
        return a.asUInt64() == b.asUInt64();
    case PObject::STRING_TYPE:
        return a.asString() == b.asString();
    case PObject::BINARY_TYPE: {
        const PObject::binary_type& x = a.asBinary();
        const PObject::binary_type& y = b.asBinary();
        return x.offset == y.offset && x.length == y.length && x.path == y.path;
    }
    default:
        // Two nulls are equal.
        return true;
    }
}

bool operator!=(const PObject& a, const PObject& b)
{
    return !(a == b);
}
