// The rows' rates, the recent rows' time-ago text around the day's turn and
// the minute's, and thumbnails of good, short, huge and non-image files.
#include "ui-client/ui-client2/popup/file-entry-texts.h"

#include <zlib.h>

#include <QFile>
#include <QImage>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace {

// Days are counted by date and come before hours: from 23:59 to 00:01 is two minutes, yet gives 1
// day(s) ago. Within a day the rest is cut off, so 3 hours 59 minutes gives 3 hour(s) ago and 61
// seconds gives 1 minute(s) ago. A time in the future, here by 600 seconds, counts as Just now.
TEST(FileEntryTextsTest, TimeAgoCountsCalendarDaysThenWholeHoursAndMinutes)
{
    const QDateTime now(QDate(2026, 3, 10), QTime(0, 1));
    const QDateTime noon(QDate(2026, 3, 10), QTime(12, 0));
    const struct {
        QDateTime time;
        QDateTime now;
        const char* text;
    } cases[] = {
        {QDateTime(QDate(2026, 3, 9), QTime(23, 59)), now, "1 day(s) ago"},
        {noon.addSecs(-59), noon, "Just now"},
        {noon.addSecs(-61), noon, "1 minute(s) ago"},
        {noon.addSecs(-(3 * 3600 + 59 * 60)), noon, "3 hour(s) ago"},
        {noon.addSecs(600), noon, "Just now"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeAgoText(c.time, c.now), c.text) << c.time.toString().toStdString();
}

// The switch comes strictly above 10000: that rate still gives 10.00 KB/s, while 10000.5 gives
// 0.01 MB/s. Units are decimal, so 2500000 / 1000000 gives 2.50.
TEST(FileEntryTextsTest, RatesSwitchToMillionsAboveTenThousandBytesPerSecond)
{
    const struct {
        double rate;
        const char* text;
    } cases[] = {{2500000.0, "2.50 MB/s"}, {5000.0, "5.00 KB/s"},  {20000.0, "0.02 MB/s"},
                 {10000.0, "10.00 KB/s"},  {10000.5, "0.01 MB/s"}, {0.0, "0.00 KB/s"}};
    for (const auto& c : cases)
        EXPECT_EQ(RateText(c.rate), c.text) << c.rate;
}

// A PNG of a signature, one header chunk claiming width x height, and the end.
QByteArray PngHeaderOnly(quint32 width, quint32 height)
{
    // Lays out length, type, data and checksum, with the highest byte of a number first. The
    // length counts the data only, while the checksum covers type and data.
    const auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray out;
        const quint32 length = static_cast<quint32>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(static_cast<char>((length >> shift) & 0xff));
        const QByteArray body = type + data;
        out.append(body);
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()));
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(static_cast<char>((crc >> shift) & 0xff));
        return out;
    };
    QByteArray header;
    for (const quint32 value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(static_cast<char>((value >> shift) & 0xff));
    header.append("\x08\x02\x00\x00\x00", 5);
    // No image data follows, so a file of 45 bytes (8 + 25 + 12) can claim 30000 x 30000, that is
    // 900 million pixels.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IEND", QByteArray());
}

TEST(FileEntryTextsTest, OnlyAWholeImageOfBoundedSizeGivesAThumbnailAtTheAskedSize)
{
    dvtest::TempDir dir;
    const QString good = QString::fromStdString(dir / "good.png");
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(good, "PNG"));
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();

    // The file is closed when the lambda returns, so the content is written out before the path is
    // used.
    const auto write = [&](const std::string& name, const QByteArray& content) {
        const QString path = QString::fromStdString(dir / name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    };
    const QString cut = write("cut.png", bytes.left(bytes.size() / 2));
    const QString huge = write("huge.png", PngHeaderOnly(30000, 30000));
    const QString text = write("notes.png", "not an image at all");
    const QString large = write("large.png", bytes);
    // Lengthens a good picture to one byte over the limit, so that only the file size speaks
    // against it.
    ASSERT_TRUE(QFile(large).resize(kMaxThumbnailBytes + 1));

    const QImage thumbnail = LoadThumbnail(good, 32);
    // The asked size is met in both directions although the picture is 400 x 200.
    EXPECT_EQ(thumbnail.size(), QSize(32, 32));
    for (const QString& path : {cut, huge, text, large, QString::fromStdString(dir / "missing.png")})
        EXPECT_TRUE(LoadThumbnail(path, 32).isNull()) << path.toStdString();
}

} // namespace
