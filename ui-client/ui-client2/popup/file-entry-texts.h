#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

// What the popup's rows and status line show beside a name.

// A transfer rate in bytes per second: "%1 MB/s" in millions above 10,000,
// else "%1 KB/s" in thousands, with two decimals.
QString RateText(double bytes_per_second);

// How long ago time was at now: whole calendar days when the date differs,
// else hours, else minutes, else "Just now" (also for a time ahead of now).
QString TimeAgoText(const QDateTime& time, const QDateTime& now);

// A thumbnail of the image file at path, side x side pixels (the aspect
// ratio is not kept), decoded at that size; a null image for a file that is
// not an image, is cut short, or is larger than kMaxThumbnailBytes on disk
// or kMaxThumbnailPixels by its header, which is read before anything is
// decoded. It blocks on the file: callers run it off the main thread.
constexpr qint64 kMaxThumbnailBytes = 50LL * 1024 * 1024;
constexpr qint64 kMaxThumbnailPixels = 40LL * 1000 * 1000;
QImage LoadThumbnail(const QString& path, int side);
