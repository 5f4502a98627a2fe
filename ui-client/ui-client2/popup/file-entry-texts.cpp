/*
 * Formats the popup's rates and ages as text and decodes small previews of image files; the three
 * functions are independent and share no state.
 */
#include "ui-client/ui-client2/popup/file-entry-texts.h"

#include <QFileInfo>
#include <QImageReader>

#include "ui-client/ui-client2/texts/str-table.h"

QString RateText(double bytes_per_second)
{
    // 10,000 itself still gives "10.00 KB/s"; 2,500,000 gives "2.50 MB/s".
    if (bytes_per_second > 10000.0)
        return QStringLiteral("%1 MB/s").arg(bytes_per_second / 1000000.0, 0, 'f', 2);
    return QStringLiteral("%1 KB/s").arg(bytes_per_second / 1000.0, 0, 'f', 2);
}

QString TimeAgoText(const QDateTime& time, const QDateTime& now)
{
    // Calendar days, not spans of 24 hours: 23:50 seen at 00:10 is one day ago. On the same date,
    // 125 minutes give 2 hours.
    const qint64 days = time.date().daysTo(now.date());
    if (days > 0)
        return StrTable::LoadStr(StrTable::time_day_ago).arg(days);
    const qint64 minutes = time.msecsTo(now) / 60000;
    const qint64 hours = minutes / 60;
    if (hours > 0)
        return StrTable::LoadStr(StrTable::time_hour_ago).arg(hours);
    if (minutes > 0)
        return StrTable::LoadStr(StrTable::time_minute_ago).arg(minutes);
    return StrTable::LoadStr(StrTable::time_just_now);
}

QImage LoadThumbnail(const QString& path, int side)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxThumbnailBytes || side <= 0)
        return QImage();
    QImageReader reader(path);
    const QSize size = reader.size();
    // The width is widened before multiplying, as 50,000 x 50,000 pixels would overflow an int.
    if (!reader.canRead() || !size.isValid() ||
        static_cast<qint64>(size.width()) * size.height() > kMaxThumbnailPixels)
        return QImage();
    reader.setScaledSize(QSize(side, side));
    QImage image = reader.read();
    // A file cut short decodes partly, with an error: no thumbnail then.
    if (reader.error() != QImageReader::UnknownError)
        return QImage();
    return image;
}
