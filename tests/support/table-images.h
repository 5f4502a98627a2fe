#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QVector>

namespace dvtest {

// One line of the images' table file (ui-client/ui-client2/images/
// image-table.tsv): its number (-1 for "-"), its file and its base size.
struct TableImage {
    int id;
    QString file;
    QSize size;
};

// The table's lines in file order, ":/images/" resources included; fails
// the test when the file cannot be read.
QVector<TableImage> ReadImageTable();

// The colour the stand-in of file is filled with, one per name, so that a
// test can tell which file an image was read from.
QColor StandInColour(const QString& file);

// Writes a stand-in PNG for every file of the table that the package
// installs (not the resources) into folder, at the table's size: a fill of
// StandInColour with a smooth circle and a border, so that decoding and
// scaling cost about what a drawing does. sizes replaces the size of the
// files it names; skip names files to leave out.
void WriteStandInImages(const QString& folder, const QVector<TableImage>& sizes = {},
                        const QStringList& skip = {});

} // namespace dvtest
