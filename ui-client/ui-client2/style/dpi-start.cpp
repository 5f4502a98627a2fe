// Making the one instance: the desktop's factors, the copies and the
// extension map. Apart from the rest of the class, so that a program can
// be linked with a DPIinfo made another way.

#include <QApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QImage>

#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

struct CopySource {
    const char* file;
    int width;
    int height;
};

// The backgrounds that style sheets name by path; each copy is this size
// times the DPI factor, whatever the source's own size.
constexpr CopySource kCopies[] = {
    {"tab.png", 16, 10},           {"tab2.png", 16, 10},          {"bt_gray_click.png", 8, 40},
    {"bt_gray_hover.png", 8, 40},  {"bt_gray_normal.png", 8, 40}, {"shadow_category.png", 4, 8},
    {"tree_arrow1-1.png", 16, 16}, {"tree_arrow1-2.png", 16, 16}, {"tree_arrow2-1.png", 16, 16},
    {"tree_arrow2-2.png", 16, 16}, {"bg_title.png", 10, 30},      {"bg_dashed.png", 6, 1},
    {"bg_tray_footer.png", 8, 36},
};

struct FileTypeGroup {
    const char* icon;
    const char* extensions;
};

// In this order: "ac3" and "zip" stand in two groups and keep the later one.
constexpr FileTypeGroup kFileTypes[] = {
    {"bmp.png",
     "bmp ico tif tiff ufo raw arw srf sr2 dcr k25 kdc cr2 crw nef mrw ptx pef raf 3fr erf mef mos orf rw2 "
     "dng x3f"},
    {"jpg.png", "jpg jpe jpeg"},
    {"htm.png", "htm html"},
    {"avi.png",
     "avi 3gp 3g2 asf dat divx dvr-ms m2t m2ts m4v mkv mp4 mts mov qt tp trp ts vob wmv xvid ac3 amr rm "
     "rmvb ifo mpeg mpg mpe m1v m2v mpeg1 mpeg2 mpeg4 ogv webm"},
    {"mp3.png", "mp3 aac flac m4a m4b aif ogg pcm wav cda mid mp2 mka mpc ape ra ac3 dts"},
    {"iso.png", "iso bin img mds nrg daa"},
    {"doc.png", "doc docx wri rtf"},
    {"xls.png", "xls xla xlb xlc xld xlk xll xlm xlt xlv xlw xlsx xlsm xlsb xltm xlam"},
    {"ppt.png", "ppt pptx pps ppsx"},
    {"acc.png", "acc ade adp adn accdr accdb accdt mdb mda mdn mdt mdw mdf mde accde mam maq mar mat maf"},
    {"swf.png", "swf flv f4v"},
    {"tar.png", "tar 7z bz2 gz zip tgz tbz"},
    {"rar.png", "rar"},
    {"ttf.png", "ttf ttc otf"},
    {"js.png",
     "js css actproj ad akp applescript as asax asc ascx asm asmx asp aspx asr c cc php jsx xml xhtml mhtml "
     "cpp cs cxx"},
    {"ai.png", "ai"},
    {"exe.png", "exe"},
    {"fla.png", "fla"},
    {"gif.png", "gif"},
    {"idn.png", "idn"},
    {"png.png", "png"},
    {"psd.png", "psd"},
    {"pdf.png", "pdf"},
    {"txt.png", "txt"},
    {"wma.png", "wma"},
    {"zip.png", "zip"},
};

} // namespace

DPIinfo& DPIinfo::getInstance()
{
    static DPIinfo instance;
    return instance;
}

DPIinfo::DPIinfo()
{
    const QDesktopWidget* desktop = QApplication::desktop();
    m_dpi = desktop->logicalDpiX() / 96.0;
    m_dpr = desktop->devicePixelRatio();

    // One level only: without the install root's data folder there is no
    // place for the copies, and the style sheets then find no image.
    const QString copies = copiesFolder();
    if (!QDir(copies).exists())
        QDir().mkdir(copies);
    for (const CopySource& copy : kCopies)
        createTmpPngFile(copy.file, copy.width, copy.height);

    for (const FileTypeGroup& group : kFileTypes)
        mappingFile(group.icon, group.extensions);
}

void DPIinfo::createTmpPngFile(QString file_name, int width, int height)
{
    const int target_width = static_cast<int>(width * m_dpi);
    const int target_height = static_cast<int>(height * m_dpi);
    const QImage source(imagesFolder() + file_name);
    // A copy is rewritten at every start, so a source that cannot be read
    // still empties the old copy rather than leave one of another DPI.
    QFile file(copiesFolder() + "tmp_" + file_name);
    if (!file.open(QIODevice::WriteOnly) || source.isNull())
        return;
    source.scaled(target_width, target_height, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(&file, "PNG", -1);
}

void DPIinfo::mappingFile(QString file_name, QString extensions)
{
    for (const QString& extension : extensions.split(' ', Qt::KeepEmptyParts))
        m_file_type_img[extension] = file_name;
}
