#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/filelist/string-buffer.h"

namespace {

TEST(StringBuffer, EqualTextsShareOneCopy)
{
    StringBuffer sb;
    StringBuffer::String a;
    StringBuffer::String b;
    ASSERT_EQ(sb.insert("photos", a), 0);
    ASSERT_EQ(sb.insert(std::string("photos"), b), 0);
    EXPECT_EQ(a.ptr, b.ptr);
    EXPECT_STREQ(a.ptr, "photos");
}

TEST(StringBuffer, DefaultStringIsEmptyText)
{
    const StringBuffer::String empty;
    EXPECT_STREQ(empty.ptr, "");
}

TEST(StringBuffer, TextsStayInPlaceWhileTheBufferGrows)
{
    StringBuffer sb;
    std::vector<StringBuffer::String> stored;
    std::vector<std::string> texts;
    // Far more than the first block holds, with some texts larger than any
    // block so far, so that new blocks of every kind are made.
    for (int i = 0; i < 3000; ++i) {
        texts.push_back("name-" + std::to_string(i) + std::string(i % 97 == 0 ? 2000 : i % 13, 'x'));
        StringBuffer::String s;
        ASSERT_EQ(sb.insert(texts.back(), s), 0) << i;
        stored.push_back(s);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(stored[i].view(), texts[i]) << i;
        StringBuffer::String again;
        ASSERT_EQ(sb.insert(texts[i], again), 0);
        EXPECT_EQ(again.ptr, stored[i].ptr) << i;
    }
}

TEST(StringBuffer, ComparesAsBytes)
{
    StringBuffer sb;
    StringBuffer::String upper;
    StringBuffer::String lower;
    StringBuffer::String high;
    ASSERT_EQ(sb.insert("B", upper), 0);
    ASSERT_EQ(sb.insert("a", lower), 0);
    ASSERT_EQ(sb.insert("\xc3\xa9", high), 0);
    EXPECT_TRUE(upper < lower);
    EXPECT_TRUE(lower < high);
}

} // namespace
