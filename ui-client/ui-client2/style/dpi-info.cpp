#include "ui-client/ui-client2/style/dpi-info.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include "ui-client/ui-client2/style/internal/image-table.h"

namespace {

static_assert(DpiImages::kCount == DPIinfo::TUTORIAL_BG_LEFT + 1, "one table entry per image number");

QString& InstallRootOverride()
{
    static QString root;
    return root;
}

QString InstallRoot()
{
    const QString& root = InstallRootOverride();
    if (!root.isEmpty())
        return QDir::cleanPath(root);
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/" + "../..");
}

const char kNoFileTypeIcon[] = "xxx.png";
constexpr int kFileTypeIconSize = 32;

// The image at path scaled to fit base times the DPI factor, then times the
// pixel ratio, each step rounded, keeping its own aspect ratio; null, and
// not complained about, when the file cannot be read. Qt takes the format
// the name gives and the content's when that fails.
QImage ScaledToFit(const QString& path, QSize base, double dpi, double dpr)
{
    const QImage image(path);
    if (image.isNull())
        return image;
    return image.scaled(base * dpi * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

bool CaseLessCompare::operator()(const QString& lhs, const QString& rhs) const
{
    return QString::compare(lhs, rhs, Qt::CaseInsensitive) < 0;
}

void DPIinfo::setInstallRoot(const QString& root)
{
    InstallRootOverride() = root;
}

QString DPIinfo::imagesFolder()
{
    return QDir::cleanPath(InstallRoot() + "/" + "Driftvale.app") + "/images/";
}

QString DPIinfo::copiesFolder()
{
    return QDir::cleanPath(InstallRoot() + "/" + "data") + "/tmp_images/";
}

QPixmap DPIinfo::getScaledPixmap(int img_type) const
{
    if (static_cast<unsigned>(img_type) >= static_cast<unsigned>(DpiImages::kCount))
        return QPixmap(QString());
    const DpiImages::Entry& entry = DpiImages::kTable[img_type];
    if (entry.file == nullptr)
        return QPixmap(QString());
    QPixmap pixmap = QPixmap::fromImage(
        ScaledToFit(imagesFolder() + entry.file, QSize(entry.width, entry.height), m_dpi, m_dpr));
    pixmap.setDevicePixelRatio(m_dpr);
    return pixmap;
}

QString DPIinfo::getFileTypeImageName(const QString& ext) const
{
    const auto found = m_file_type_img.find(ext);
    return found != m_file_type_img.end() ? found->second : QString(kNoFileTypeIcon);
}

QPixmap DPIinfo::getFileTypePixmap(QString ext) const
{
    return QPixmap::fromImage(ScaledToFit(imagesFolder() + getFileTypeImageName(ext),
                                          QSize(kFileTypeIconSize, kFileTypeIconSize), m_dpi, m_dpr));
}

double GetImageScaleRatio()
{
    return DPIinfo::getInstance().getDPI() * DPIinfo::getInstance().getDPR();
}
