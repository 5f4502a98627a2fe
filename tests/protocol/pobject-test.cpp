/*
 * Pins the behaviour of a variant value that is null, an integer, a string, a binary reference, an
 * array or a map. Much of it turns on const: read-only access to a missing member or another kind
 * yields shared empty objects, while writable access inserts members or replaces the value's kind.
 * Further tests cover deep copies, assignment from a part of the object itself, moves and the text
 * form. That text form serves as the main way to compare whole trees, so its key order and
 * formatting matter to many checks.
 */
#include "protocol/pobject.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

PObject binary(uint64_t offset, uint64_t length, const char* path)
{
    PObject::binary_type b;
    b.offset = offset;
    b.length = length;
    b.path = path;
    PObject o;
    o = b;
    return o;
}

// An empty list gives an empty array, which is a different kind from the null of a fresh object.
PObject array_of(std::vector<PObject> elements)
{
    PObject o;
    o = elements;
    return o;
}

// Assigning the shared empty map makes the object a map; a fresh PObject would stay null.
PObject empty_map()
{
    PObject o;
    o = PObject::empty_map;
    return o;
}

TEST(PObjectKinds, TestsAccessorsAndTextForm)
{
    // One value with the result expected from each accessor. The kind tests in the loop are worked
    // out from type, so a new row needs no extra columns for them.
    struct Case {
        const char* name;
        PObject value;
        int type;
        bool empty;
        bool as_bool;
        const char* as_string;
        uint64_t as_uint64;
        const char* text;
    };
    // Emptiness and truth follow the kind: integer 0 is false but not empty, the string "0" is
    // true although its number is 0, and a binary goes by its path alone, whatever its offset and
    // length. 2^32 reads as "0" through asString because its low 32 bits are zero, while toString
    // prints it in full.
    const std::vector<Case> cases = {
        {"null", PObject(), PObject::NULL_TYPE, true, false, "", 0, "null"},
        {"integer 0", PObject(PObject::integer_type(0)), PObject::INTEGER_TYPE, false, false, "0", 0, "0"},
        {"integer 5", PObject(PObject::integer_type(5)), PObject::INTEGER_TYPE, false, true, "5", 5, "5"},
        {"integer 2^32", PObject(PObject::integer_type(1) << 32), PObject::INTEGER_TYPE, false, true, "0",
         uint64_t(1) << 32, "4294967296"},
        {"string \"0\"", PObject("0"), PObject::STRING_TYPE, false, true, "0", 0, "\"0\""},
        {"empty string", PObject(""), PObject::STRING_TYPE, true, false, "", 0, "\"\""},
        {"unescaped string", PObject("a\"b"), PObject::STRING_TYPE, false, true, "a\"b", 0, "\"a\"b\""},
        {"empty map", empty_map(), PObject::MAP_TYPE, true, false, "", 0, "{}"},
        {"empty array", array_of({}), PObject::ARRAY_TYPE, true, false, "", 0, "[]"},
        {"binary with a path, no length", binary(0, 0, "/tmp/f"), PObject::BINARY_TYPE, false, true, "", 0,
         "{offset: 0, length: 0, path: \"/tmp/f\"}"},
        {"binary with numbers, no path", binary(3, 7, ""), PObject::BINARY_TYPE, true, false, "", 0,
         "{offset: 3, length: 7, path: \"\"}"},
    };
    for (const Case& c : cases) {
        const PObject& v = c.value;
        EXPECT_EQ(v.getType(), c.type) << c.name;
        EXPECT_EQ(v.isNull(), c.type == PObject::NULL_TYPE) << c.name;
        EXPECT_EQ(v.isArray(), c.type == PObject::ARRAY_TYPE) << c.name;
        EXPECT_EQ(v.isMap(), c.type == PObject::MAP_TYPE) << c.name;
        EXPECT_EQ(v.isInteger(), c.type == PObject::INTEGER_TYPE) << c.name;
        EXPECT_EQ(v.isString(), c.type == PObject::STRING_TYPE) << c.name;
        EXPECT_EQ(v.isBinary(), c.type == PObject::BINARY_TYPE) << c.name;
        // Null is neither a container nor a primitive, so both this check and the next expect
        // false for it.
        EXPECT_EQ(v.isContainer(), v.isArray() || v.isMap()) << c.name;
        EXPECT_EQ(v.isPrimitive(), v.isString() || v.isInteger() || v.isBinary()) << c.name;
        EXPECT_EQ(v.isEmpty(), c.empty) << c.name;
        EXPECT_EQ(v.asBool(), c.as_bool) << c.name;
        EXPECT_EQ(v.asString(), c.as_string) << c.name;
        EXPECT_EQ(v.asUInt64(), c.as_uint64) << c.name;
        EXPECT_EQ(v.toString(), c.text) << c.name;
    }
}

TEST(PObjectKinds, IntegerAssignmentsAndWidths)
{
    PObject o;
    // The sign is extended to 64 bits on assignment, so the stored value is all ones and the
    // narrower accessors just take its low bits.
    o = int32_t(-1);
    EXPECT_EQ(o.asUInt64(), UINT64_MAX);
    EXPECT_EQ(o.asInt64(), -1);
    EXPECT_EQ(o.asInt32(), -1);
    EXPECT_EQ(o.asInt16(), -1);
    EXPECT_EQ(o.asInt8(), -1);
    EXPECT_EQ(o.asUInt32(), UINT32_MAX);
    EXPECT_EQ(o.asUInt16(), UINT16_MAX);
    EXPECT_EQ(o.asUInt8(), UINT8_MAX);

    o = uint32_t(0xFFFFFFFFu);
    EXPECT_EQ(o.asUInt64(), 0xFFFFFFFFull) << "unsigned 32-bit values are zero-extended";
    o = int64_t(-2);
    EXPECT_EQ(o.asInt64(), -2);
    // There is no kind for booleans: true is stored as the integer 1 and false as 0.
    o = true;
    EXPECT_TRUE(o.isInteger());
    EXPECT_EQ(o.asUInt64(), 1u);
    o = false;
    EXPECT_EQ(o.asUInt64(), 0u);
    EXPECT_FALSE(o.isEmpty());
    o = PObject::integer_type(0x123456789ABCull);
    EXPECT_EQ(o.asInteger(), 0x123456789ABCull);
    // The narrow reads drop the high part: the low 16 bits are 0x9ABC, and the low 32 bits,
    // 0x56789ABC, are the 1450744508 expected below.
    EXPECT_EQ(o.asUInt16(), 0x9ABCu);
    EXPECT_EQ(o.asString(), "1450744508") << "the text form of asString keeps the low 32 bits";

    o = "text";
    EXPECT_EQ(o.asUInt64(), 0u);
    EXPECT_EQ(o.asInt32(), 0);
}

TEST(PObjectAccess, MissingMembersReadAsTheSharedNull)
{
    PObject m;
    m["present"] = "v";
    // The const reference selects the read-only operator[]; the same lookup through m would insert
    // the key.
    const PObject& cm = m;
    const PObject& absent = cm["k"];
    // Compares addresses, not values: a miss returns the one shared null object and no temporary,
    // so the reference stays valid.
    EXPECT_EQ(&absent, &PObject::empty_object);
    EXPECT_TRUE(absent.isNull());
    EXPECT_TRUE(absent.asString().empty());
    EXPECT_EQ(absent.asUInt64(), 0u);
    EXPECT_FALSE(absent.asBool());
    EXPECT_FALSE(cm.hasMember("k"));
    EXPECT_TRUE(cm.hasMember("present"));
    EXPECT_EQ(m.asMap().size(), 1u) << "a read-only lookup inserts nothing";

    const PObject number(PObject::integer_type(7));
    EXPECT_TRUE(number["x"].isNull());
    EXPECT_FALSE(number.hasMember("x"));
    // The const accessors for another kind also return shared objects, and the integer stays what
    // it was.
    EXPECT_EQ(&number.asMap(), &PObject::empty_map);
    EXPECT_EQ(&number.asArray(), &PObject::empty_array);
    EXPECT_EQ(&number.asBinary(), &PObject::empty_binary);
    EXPECT_EQ(number.asInteger(), 7u) << "read-only access leaves the value alone";
}

TEST(PObjectAccess, WritableKeyIndexBuildsMaps)
{
    PObject o;
    // A null object turns into a map when it is indexed for writing, so one statement builds both
    // levels.
    o["a"]["b"] = int32_t(1);
    EXPECT_EQ(o.toString(), "{\"a\": {\"b\": 1}}");

    PObject five(PObject::integer_type(5));
    // Indexing by key discards the integer and starts a new map that holds just this entry.
    five["x"] = "y";
    EXPECT_TRUE(five.isMap());
    EXPECT_EQ(five.asMap().size(), 1u);
    EXPECT_EQ(five["x"].asString(), "y");

    PObject member;
    // The lookup alone, with no assignment, already inserts a null member.
    member["k"];
    EXPECT_TRUE(member.hasMember("k"));
    EXPECT_TRUE(member["k"].isNull());
}

TEST(PObjectAccess, WritableAccessorsReplaceOtherKinds)
{
    PObject o("text");
    // The writable accessor drops the string and leaves an empty array to push into. A caller that
    // only wants to look has to go through a const reference.
    o.asArray().push_back(PObject("e"));
    EXPECT_EQ(o.toString(), "[\"e\"]");
    o.asArray().push_back(PObject("f"));
    EXPECT_EQ(o.asArray().size(), 2u) << "an array stays an array";

    // Switching to a binary and then to a map loses the earlier content each time, as the two text
    // forms show.
    o.asBinary().path = "/x";
    EXPECT_EQ(o.toString(), "{offset: 0, length: 0, path: \"/x\"}");
    o.asMap()["k"] = uint32_t(2);
    EXPECT_EQ(o.toString(), "{\"k\": 2}");
}

TEST(PObjectAccess, PositionalIndex)
{
    PObject m;
    m["only"] = "v";
    const PObject& cm = m;
    EXPECT_EQ(cm[size_t(0)].asString(), "v");
    EXPECT_EQ(m[size_t(0)].asString(), "v");
    // Past the end, the read-only index gives null where the writable one throws.
    EXPECT_TRUE(cm[1].isNull());
    // Caught by hand because the message is checked too, not just the type of the exception.
    try {
        m[1];
        ADD_FAILURE() << "writable index past the end did not throw";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "out_of_range: PObject::operator[]");
    }

    PObject ordered;
    ordered["b"] = "second";
    ordered["a"] = "first";
    // Positions in a map follow the order of the keys and not of insertion: "a" was added second
    // but is at 0, which leaves "b" at 1 for the write below.
    EXPECT_EQ(ordered[0].asString(), "first");
    ordered[1] = "changed";
    EXPECT_EQ(ordered["b"].asString(), "changed");

    PObject a = array_of({PObject("x"), PObject("y")});
    const PObject& ca = a;
    EXPECT_EQ(ca[1].asString(), "y");
    EXPECT_TRUE(ca[2].isNull());
    EXPECT_EQ(a[1].asString(), "y");
    a[0] = "changed";
    EXPECT_EQ(ca[0].asString(), "changed");
    EXPECT_THROW(a[2], std::out_of_range);

    const PObject s("str");
    EXPECT_TRUE(s[0].isNull());
    PObject n;
    // Unlike indexing by key, a position does not turn a null object into a container; there is no
    // element to refer to, so it throws.
    EXPECT_THROW(n[0], std::out_of_range);
}

TEST(PObjectCopy, CopiesAreDeep)
{
    PObject original;
    original["list"] = array_of({PObject("a")});
    original["n"] = uint32_t(1);
    PObject copy(original);
    // Changes the copy at two depths, inside the nested array and at the top, so a copy that
    // shared its children would alter the original's text.
    copy["list"].asArray().push_back(PObject("b"));
    copy["n"] = uint32_t(2);
    EXPECT_EQ(original.toString(), "{\"list\": [\"a\"], \"n\": 1}");
    EXPECT_EQ(copy.toString(), "{\"list\": [\"a\", \"b\"], \"n\": 2}");

    PObject assigned;
    assigned = original;
    // clear() makes the member null instead of leaving an empty array, and the list in the
    // original keeps its element.
    assigned["list"].clear();
    EXPECT_EQ(original["list"].asArray().size(), 1u);
    EXPECT_TRUE(assigned["list"].isNull());
    EXPECT_NE(copy, original);
    EXPECT_EQ(PObject(original), original);
}

TEST(PObjectCopy, AssignmentFromItselfOrItsOwnMember)
{
    PObject o;
    o["a"]["b"] = "deep";
    o["c"] = uint32_t(3);
    // Kept as a separate string, since o is about to be assigned to.
    const std::string before = o.toString().str();

    const PObject& self = o;
    o = self;
    EXPECT_EQ(o.toString(), before.c_str());

    // The source lives inside the object being replaced. The assignment must secure the new value
    // before it frees the old tree, or it would read freed memory.
    o = o["a"];
    EXPECT_EQ(o.toString(), "{\"b\": \"deep\"}");

    // o is not const, so the right side first turns the string "deep" into a map with a null
    // member "missing". That member is then assigned to its own parent.
    o["b"] = o["b"]["missing"];
    EXPECT_TRUE(o["b"].isNull());

    PObject moved;
    moved["x"]["y"] = "z";
    // The same overlap with a move: the member is taken out of the very tree that the assignment
    // discards.
    moved = std::move(moved["x"]);
    EXPECT_EQ(moved.toString(), "{\"y\": \"z\"}");

    PObject nested;
    nested["m"]["k"] = "v";
    // Here and in the next two cases the source is the bare map, array or string held inside the
    // target, so the assignments from those types need the same care as the one from a PObject.
    nested = nested["m"].asMap();
    EXPECT_EQ(nested.toString(), "{\"k\": \"v\"}");

    PObject list = array_of({array_of({PObject("inner")})});
    list = list.asArray()[0].asArray();
    EXPECT_EQ(list.toString(), "[\"inner\"]");

    PObject text;
    text["s"] = "kept";
    text = text["s"].asString();
    EXPECT_EQ(text.toString(), "\"kept\"");
}

TEST(PObjectCopy, MoveClearAndSwap)
{
    PObject a;
    a["k"] = "v";
    PObject b(std::move(a));
    // Reading a moved-from object is intended here: the class promises null and not just some
    // valid state.
    EXPECT_TRUE(a.isNull()) << "a moved-from object is null";
    EXPECT_EQ(b["k"].asString(), "v");

    PObject c("other");
    // The two hold different kinds, so the kind has to change places together with the content.
    b.swap(c);
    EXPECT_EQ(b.asString(), "other");
    EXPECT_TRUE(c.isMap());

    c.clear();
    EXPECT_TRUE(c.isNull());
    EXPECT_TRUE(c.isEmpty());

    // The vector outgrows its storage several times on the way to 100 elements, so earlier
    // elements are carried to new memory while more are added.
    std::vector<PObject> many;
    for (uint32_t i = 0; i < 100; ++i) {
        PObject e;
        e["i"] = i;
        many.push_back(std::move(e));
    }
    EXPECT_EQ(many[99]["i"].asUInt32(), 99u);
}

TEST(PObjectText, NestedValuesInKeyOrder)
{
    PObject o;
    o["b"] = "x";
    o["a"] = uint32_t(1);
    EXPECT_EQ(o.toString(), "{\"a\": 1, \"b\": \"x\"}");

    PObject request;
    request["_action"] = "download";
    // The null in the middle keeps its place in the text, and the largest integer prints as
    // unsigned, not as -1.
    request["files"] =
        array_of({binary(5, 10, "/r/f"), PObject(), PObject(PObject::integer_type(UINT64_MAX))});
    // Added last but printed first: keys sort by character code, where "Z" comes before "_" and
    // "_" before the small letters.
    request["Z"]["empty"] = PObject::empty_map;
    EXPECT_EQ(request.toString(), "{\"Z\": {\"empty\": {}}, \"_action\": \"download\", \"files\": "
                                  "[{offset: 5, length: 10, path: \"/r/f\"}, null, 18446744073709551615]}");
}

TEST(PObjectBinary, ClearAndEmpty)
{
    PObject::binary_type b;
    EXPECT_EQ(b.offset, 0u);
    EXPECT_EQ(b.length, 0u);
    // Has no path yet, and the path is what decides whether a binary is empty.
    EXPECT_TRUE(b.empty());
    b.offset = 1;
    b.length = 2;
    b.path = "/p";
    PObject::binary_type copy;
    copy = b;
    EXPECT_EQ(copy.offset, 1u);
    EXPECT_EQ(copy.length, 2u);
    EXPECT_EQ(copy.path, "/p");
    // Resets the numbers as well as the path, so no old offset or length is left behind.
    b.clear();
    EXPECT_EQ(b.offset, 0u);
    EXPECT_EQ(b.length, 0u);
    EXPECT_TRUE(b.path.empty());
}

} // namespace
