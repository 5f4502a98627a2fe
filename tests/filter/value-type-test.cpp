/*
 * Checks the two value types that hold rule values: a growing set of strings and a single string
 * that may have no value. The tests follow both through initialising, changing, copying and
 * destroying, and look at the capacity and order of the set directly.
 */
#include "filter/value-type.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/filter/rule-text.h"

using dvtest::Items;

namespace {

TEST(StringSet, GrowsByDoublingAndKeepsOrderAndDuplicates)
{
    value_type_string_set set;
    ASSERT_EQ(vt_string_set_init(&set, 0), 0);
    // Asking for 0 still gives room for four, so the fifth insert below doubles the capacity to 8.
    EXPECT_EQ(set.capacity, 4u);
    for (const char* item : {"a", "b", "a", "c", "d", "e"})
        ASSERT_EQ(vt_string_set_insert(&set, item), 0);
    EXPECT_EQ(set.capacity, 8u);
    EXPECT_EQ(Items(set), (std::vector<std::string>{"a", "b", "a", "c", "d", "e"}));
}

TEST(StringSet, RemoveTakesFirstExactMatchAndMovesLastIntoItsSlot)
{
    value_type_string_set set;
    ASSERT_EQ(vt_string_set_init(&set, 2), 0);
    for (const char* item : {"a", "B", "c", "B", "d"})
        ASSERT_EQ(vt_string_set_insert(&set, item), 0);
    // Removing an absent item still returns 0. The match is case-sensitive, so "b" leaves both "B"
    // alone.
    EXPECT_EQ(vt_string_set_remove(&set, "b"), 0);
    EXPECT_EQ(Items(set), (std::vector<std::string>{"a", "B", "c", "B", "d"}));
    EXPECT_EQ(vt_string_set_remove(&set, "B"), 0);
    // The last item, "d", fills the slot of the first "B", so order is not kept after a removal.
    EXPECT_EQ(Items(set), (std::vector<std::string>{"a", "d", "c", "B"}));
    EXPECT_EQ(vt_string_set_remove(&set, "B"), 0);
    EXPECT_EQ(Items(set), (std::vector<std::string>{"a", "d", "c"}));
}

TEST(StringSet, DestroyedSetRefusesInsertsUntilInitialised)
{
    value_type_string_set set;
    ASSERT_EQ(vt_string_set_init(&set, 4), 0);
    ASSERT_EQ(vt_string_set_insert(&set, "a"), 0);
    vt_string_set_destroy(&set);
    EXPECT_EQ(set.used, 0u);
    EXPECT_EQ(set.capacity, 0u);
    // A destroyed set has no capacity and reports -1 until it is initialised again.
    EXPECT_EQ(vt_string_set_insert(&set, "a"), -1);
    ASSERT_EQ(vt_string_set_init(&set, 1), 0);
    EXPECT_EQ(vt_string_set_insert(&set, "a"), 0);
    EXPECT_EQ(vt_string_set_insert(&set, "b"), 0);
    EXPECT_EQ(Items(set), (std::vector<std::string>{"a", "b"}));
}

TEST(StringSet, CopyIsIndependentWithTheSourceCapacity)
{
    value_type_string_set src, dst;
    ASSERT_EQ(vt_string_set_init(&src, 16), 0);
    ASSERT_EQ(vt_string_set_insert(&src, "x"), 0);
    ASSERT_EQ(vt_string_set_insert(&src, "y"), 0);
    ASSERT_EQ(vt_string_set_init(&dst, 2), 0);
    ASSERT_EQ(vt_string_set_insert(&dst, "old"), 0);
    ASSERT_EQ(vt_string_set_copy(&dst, &src), 0);
    // Destroying the source first shows that the copy owns its strings. The earlier "old" is gone,
    // and the capacity is 16, not the 2 that dst began with.
    vt_string_set_destroy(&src);
    EXPECT_EQ(dst.capacity, 16u);
    EXPECT_EQ(Items(dst), (std::vector<std::string>{"x", "y"}));
}

TEST(String, AssignCopyAndNoValue)
{
    value_type_string a, b;
    vt_string_init(&a);
    vt_string_init(&b);
    ASSERT_EQ(vt_string_assign(&a, "first"), 0);
    ASSERT_EQ(vt_string_assign(&a, "second"), 0);
    EXPECT_STREQ(a.str.get(), "second");
    ASSERT_EQ(vt_string_assign(&b, "old"), 0);
    ASSERT_EQ(vt_string_copy(&b, &a), 0);
    vt_string_destroy(&a);
    EXPECT_EQ(a.str, nullptr);
    EXPECT_STREQ(b.str.get(), "second");
    // Copying no value leaves no value.
    EXPECT_EQ(vt_string_copy(&b, &a), 0);
    EXPECT_EQ(b.str, nullptr);
}

} // namespace
