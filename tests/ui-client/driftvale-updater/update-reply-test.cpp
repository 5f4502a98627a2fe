/*
 * Checks how a parsed update reply is read into an UpdateReply, and the three checks on names,
 * addresses and digests. No network or event loop is needed: each test passes values in and
 * compares what comes back.
 */
#include "ui-client/driftvale-updater/update-reply.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace {

// Text that doesn't parse, or is no object, gives an empty object, so a typo in a test's JSON
// reads as an empty reply.
QJsonObject Parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(UpdateReplyTest, FieldsOfTheWrongKindReadAsEmpty)
{
    const UpdateReply reply = ReadUpdateReply(Parse(
        R"({"updater": {"name": 7, "url": ["x"], "checksum": "0123456789abcdef0123456789ABCDEF",
                        "need_user_permit": "true"},
            "update_pack": "pack",
            "updater_args": ["--a", 1, {"b": 2}, null, "c"]})"));
    EXPECT_FALSE(reply.empty);
    EXPECT_TRUE(reply.has_updater);
    EXPECT_EQ("", reply.updater.name);
    EXPECT_EQ("", reply.updater.url);
    EXPECT_EQ("0123456789abcdef0123456789ABCDEF", reply.updater.checksum);
    EXPECT_FALSE(reply.updater.need_user_permit);
    EXPECT_FALSE(reply.has_update_pack);
    // Entries that are no strings become empty ones and are not dropped, so "c" keeps its place as
    // the fifth argument.
    EXPECT_EQ(QStringList({"--a", "", "", "", "c"}), reply.updater_args);

    EXPECT_TRUE(ReadUpdateReply(Parse("{}")).empty);
    EXPECT_FALSE(ReadUpdateReply(Parse(R"({"updater": "x"})")).has_updater);
    EXPECT_TRUE(
        ReadUpdateReply(Parse(R"({"updater": {"need_user_permit": true}})")).updater.need_user_permit);
}

TEST(UpdateReplyTest, OnlyAPlainNameMayBeSavedUnder)
{
    EXPECT_TRUE(IsSafeFileName("updater.sh"));
    EXPECT_TRUE(IsSafeFileName("..hidden"));
    EXPECT_TRUE(IsSafeFileName(QString(255, 'a')));
    // The limit is 255 bytes, not characters: 128 times U+00E9 is 256 bytes in UTF-8 and is
    // refused, though it is only 128 characters long.
    for (const QString& bad :
         {QString(), QString("."), QString(".."), QString("a/b"), QString("/etc/passwd"), QString("../x"),
          QString("a") + QChar(0) + "b", QString(256, 'a'), QString(128, QChar(0x00e9))})
        EXPECT_FALSE(IsSafeFileName(bad)) << bad.toStdString();
}

TEST(UpdateReplyTest, OnlyHttpsAddressesWithAHostAreFetched)
{
    EXPECT_TRUE(IsHttpsUrl("https://updates.example/u?c=1"));
    // The scheme is compared without regard to case, and a port is allowed.
    EXPECT_TRUE(IsHttpsUrl("HTTPS://localhost:4433/f"));
    for (const char* bad : {"", "http://updates.example/u", "file:///etc/passwd", "https:///nohost",
                            "ftp://h/f", "updates.example/u", "javascript:alert(1)"})
        EXPECT_FALSE(IsHttpsUrl(bad)) << bad;
}

TEST(UpdateReplyTest, ADigestIsExactlyItsLengthInHexDigits)
{
    EXPECT_TRUE(IsHexDigest("0123456789abcdefABCDEF0123456789", 32));
    EXPECT_FALSE(IsHexDigest(QString(31, 'a'), 32));
    EXPECT_FALSE(IsHexDigest(QString(33, 'a'), 32));
    EXPECT_FALSE(IsHexDigest(QString(31, 'a') + "g", 32));
    // The length is right at 32, but the last character is a digit only in the Unicode sense. A
    // check with QChar::isDigit would let it pass.
    EXPECT_FALSE(IsHexDigest(QString(31, 'a') + QChar(0x0663), 32)); // an Arabic-Indic three
}

} // namespace
