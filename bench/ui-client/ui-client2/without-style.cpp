// Stands in for the style library in the start-up benchmark's copy of
// driftvale-ui: its DPIinfo reads no desktop metrics, writes no copy and
// maps no extension, so that start is the program without DPIinfo. The
// tray still finds its icons in the package's images folder.
#include "ui-client/ui-client2/style/dpi-info.h"

#include <QCoreApplication>
#include <QDir>

DPIinfo::DPIinfo() : m_dpi(1), m_dpr(1) {}

DPIinfo& DPIinfo::getInstance()
{
    static DPIinfo instance;
    return instance;
}

QString DPIinfo::imagesFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../Driftvale.app") + "/images/";
}
