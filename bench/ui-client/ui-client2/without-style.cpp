// Stands in for the making of DPIinfo (dpi-start.cpp) in the start-up
// benchmark's copy of driftvale-ui: this one reads no desktop metrics,
// writes no copy and maps no extension, so that start is the program
// without DPIinfo.
#include "ui-client/ui-client2/style/dpi-info.h"

#include <QCoreApplication>
#include <QDir>

DPIinfo::DPIinfo() : m_dpi(1), m_dpr(1) {}

DPIinfo& DPIinfo::getInstance()
{
    static DPIinfo instance;
    return instance;
}

// The kit's buttons and boxes, which the start links, ask for images and
// style sheets; this start draws none.
QPixmap DPIinfo::getScaledPixmap(int) const
{
    return {};
}

QString DPIinfo::getOrigStyleSheet(int, double) const
{
    return {};
}

QString DPIinfo::getScaledStyleSheet(QString style) const
{
    return style;
}

// The tray reads its icons from the package's images folder, two folders
// above the program as the library finds it.
QString DPIinfo::imagesFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../Driftvale.app") + "/images/";
}

// The tray popup's recent rows draw file-type icons at the image scale.
QPixmap DPIinfo::getFileTypePixmap(QString) const
{
    return {};
}

double GetImageScaleRatio()
{
    return 1;
}

// The control centre's server blocks name a copy in their style sheet.
QString DPIinfo::copiesFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../data") + "/tmp_images/";
}
