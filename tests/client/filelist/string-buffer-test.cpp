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

TEST(StringBuffer, HandlesNameTheirTextAcrossBlocks)
{
    StringBuffer sb;
    std::vector<uint32_t> handles;
    std::vector<std::string> texts;
    // Several full blocks, a text stored by pointer that is larger than any
    // block a handle reaches, and the longest text a handle takes.
    for (int i = 0; i < 20000; ++i) {
        texts.push_back(i == 15000 ? std::string(StringBuffer::kMaxHandleText, 'y')
                                   : "file-" + std::to_string(i) + std::string(i % 7, 'x'));
        if (i == 10000) {
            StringBuffer::String large;
            ASSERT_EQ(sb.copy(std::string(100000, 'z'), large), 0);
        }
        uint32_t handle = 0;
        ASSERT_EQ(sb.copy(texts.back(), handle), 0) << i;
        handles.push_back(handle);
    }
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(std::string(sb.text(handles[i])), texts[i]) << i;
    uint32_t refused = 0;
    EXPECT_EQ(sb.copy(std::string(StringBuffer::kMaxHandleText + 1, 'y'), refused), -1);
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
