/*
 * Parses the tab-separated image table and draws placeholder PNGs from it. WriteStandInImages
 * reads the table afresh on each call, drops resource and skipped rows, and paints the rest in a
 * colour derived from the file name alone, so a test can recompute that colour without the image.
 * Problems are reported as non-fatal gtest failures, and work goes on with the next row.
 */
#include "tests/support/table-images.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <gtest/gtest.h>

namespace dvtest {

QVector<TableImage> ReadImageTable()
{
    QVector<TableImage> table;
    QFile file(DV_IMAGE_TABLE);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cannot read " << DV_IMAGE_TABLE;
        return table;
    }
    QTextStream in(&file);
    bool header = true;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The first line that is neither empty nor a comment holds the column titles.
        if (header) {
            header = false;
            continue;
        }
        const QStringList fields = line.split('\t');
        if (fields.size() != 4) {
            ADD_FAILURE() << "malformed line: " << line.toStdString();
            continue;
        }
        table.push_back({fields[0] == "-" ? -1 : fields[0].toInt(), fields[1],
                         QSize(fields[2].toInt(), fields[3].toInt())});
    }
    return table;
}

QColor StandInColour(const QString& file)
{
    // The digest's first three bytes become red, green and blue. The casts matter where char is
    // signed: byte 0xF0 would otherwise arrive as -16, outside QColor's range.
    const QByteArray digest = QCryptographicHash::hash(file.toUtf8(), QCryptographicHash::Md5);
    return QColor(static_cast<quint8>(digest[0]), static_cast<quint8>(digest[1]),
                  static_cast<quint8>(digest[2]));
}

void WriteStandInImages(const QString& folder, const QVector<TableImage>& sizes, const QStringList& skip)
{
    QDir().mkpath(folder);
    for (const TableImage& row : ReadImageTable()) {
        if (row.file.startsWith(":/") || skip.contains(row.file))
            continue;
        QSize size = row.size;
        // With duplicate names in sizes, the last one wins.
        for (const TableImage& other : sizes) {
            if (other.file == row.file)
                size = other.size;
        }
        QImage image(size, QImage::Format_ARGB32);
        const QColor colour = StandInColour(row.file);
        image.fill(colour);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour.darker(150), 1));
        painter.setBrush(colour.lighter(130));
        // The circle's box is the middle half: for 40x20 it starts at (10, 5) and measures 20x10,
        // leaving plain fill between it and the border.
        const QRectF inner(size.width() * 0.25, size.height() * 0.25, size.width() * 0.5,
                           size.height() * 0.5);
        painter.drawEllipse(inner);
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset centres the 1-wide pen on the outermost pixels, so antialiasing
        // does not smear it.
        painter.drawRect(QRectF(0.5, 0.5, size.width() - 1.0, size.height() - 1.0));
        painter.end();
        if (!image.save(folder + "/" + row.file, "PNG"))
            ADD_FAILURE() << "cannot write " << row.file.toStdString();
    }
}

} // namespace dvtest
