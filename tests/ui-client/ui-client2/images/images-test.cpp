// The package's images against their one table: every line has a PNG of
// exactly its size, in the rendered folder, the compiled-in resources and
// an install; nothing is installed that the table lacks; and the drawings'
// references reach what they name, since the renderer draws a missing
// glyph as nothing and says so nowhere.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/temp-dir.h"

namespace {

struct Line {
    QString file;
    QSize size;
};

const char kResourcePrefix[] = ":/images/";

// The image table's lines, comments and the header left out.
std::vector<Line> TableLines()
{
    std::vector<Line> lines;
    QFile table(QString(DV_IMAGES_SOURCE) + "/image-table.tsv");
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cannot read " << table.fileName().toStdString();
        return lines;
    }
    while (!table.atEnd()) {
        const QString text = QString::fromUtf8(table.readLine()).trimmed();
        if (text.isEmpty() || text.startsWith('#') || text.startsWith("id\t"))
            continue;
        const QStringList fields = text.split('\t');
        if (fields.size() != 4) {
            ADD_FAILURE() << "not four fields: " << text.toStdString();
            continue;
        }
        lines.push_back({fields[1], QSize(fields[2].toInt(), fields[3].toInt())});
    }
    return lines;
}

bool IsResource(const Line& line)
{
    return line.file.startsWith(kResourcePrefix);
}

// The image's size, or "unreadable".
std::string SizeOf(const QString& path)
{
    const QImage image(path);
    if (image.isNull())
        return "unreadable";
    return std::to_string(image.width()) + "x" + std::to_string(image.height());
}

std::string SizeText(const QSize& size)
{
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

TEST(ImageTable, EveryLineIsRenderedAtItsSize)
{
    const std::vector<Line> lines = TableLines();
    // The numbered images, the copies' sources, the file-type icons, the
    // tray icons and the resources: well over two hundred.
    ASSERT_GT(lines.size(), 200u);
    QSet<QString> seen;
    for (const Line& line : lines) {
        EXPECT_FALSE(seen.contains(line.file)) << line.file.toStdString() << " stands twice";
        seen.insert(line.file);
        // A resource is read where the style sheets read it, through the
        // resources linked into this program.
        const QString path = IsResource(line) ? line.file : QString(DV_IMAGES_RENDERED) + "/" + line.file;
        EXPECT_EQ(SizeOf(path), SizeText(line.size)) << line.file.toStdString();
    }
}

TEST(ImageTable, InstallHoldsTheTableFolderImagesAtTheirSizes)
{
    dvtest::TempDir prefix;
    const std::string command = std::string(DV_CMAKE_COMMAND) + " --install '" + DV_BUILD_DIR +
                                "' --component images --prefix '" + prefix.path() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const QString folder = QString::fromStdString(prefix / "Driftvale.app/images");
    std::map<QString, QSize> expected;
    for (const Line& line : TableLines()) {
        if (!IsResource(line))
            expected[line.file] = line.size;
    }
    std::map<QString, QSize> installed;
    for (const std::string& name : dvtest::FolderNames(folder.toStdString())) {
        const QString file = QString::fromStdString(name);
        const QImage image(folder + "/" + file);
        installed[file] = image.size();
        EXPECT_TRUE(expected.count(file)) << name << " is installed but not in the table";
    }
    for (const auto& [file, size] : expected) {
        ASSERT_TRUE(installed.count(file)) << file.toStdString() << " is not installed";
        EXPECT_EQ(SizeText(installed[file]), SizeText(size)) << file.toStdString();
    }
}

// Every drawing and template with the names its references point at
// ("file#id"), against the ids each shared drawing holds.
TEST(ImageDrawings, ReferencesReachWhatTheyName)
{
    const QString source = DV_IMAGES_SOURCE;
    const QRegularExpression reference(R"re(href="([^"#]*)#?([^"]*)")re");
    const QRegularExpression id(R"re(\bid="([^"]+)")re");

    std::map<QString, QSet<QString>> shared_ids;
    QDirIterator shared(source + "/svg/shared", {"*.svg"});
    while (shared.hasNext()) {
        const QString path = shared.next();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        auto ids = id.globalMatch(text);
        while (ids.hasNext())
            shared_ids[QFileInfo(path).fileName()].insert(ids.next().captured(1));
        // The renderer follows one step from a drawing into a shared one,
        // and none from there on: a shared drawing refers only to itself.
        auto refs = reference.globalMatch(text);
        while (refs.hasNext()) {
            const QString target = refs.next().captured(1);
            EXPECT_TRUE(target.isEmpty()) << path.toStdString() << " refers to " << target.toStdString();
        }
    }
    ASSERT_TRUE(shared_ids.count("glyphs.svg"));

    int checked = 0;
    QDirIterator drawings(source, {"*.svg", "*.svg.in"}, QDir::Files, QDirIterator::Subdirectories);
    while (drawings.hasNext()) {
        const QString path = drawings.next();
        if (path.contains("/svg/shared/"))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        auto refs = reference.globalMatch(QString::fromUtf8(file.readAll()));
        while (refs.hasNext()) {
            const auto match = refs.next();
            const QString target = match.captured(1);
            const QString name = match.captured(2);
            ASSERT_TRUE(target.startsWith("shared/")) << path.toStdString() << ": " << target.toStdString();
            const QString shared_file = target.mid(7);
            ASSERT_TRUE(shared_ids.count(shared_file))
                << path.toStdString() << ": no " << shared_file.toStdString();
            // A template's @GLYPH@ is filled from families.tsv, checked below.
            if (name.startsWith('@'))
                continue;
            EXPECT_TRUE(shared_ids[shared_file].contains(name))
                << path.toStdString() << ": " << shared_file.toStdString() << " has no "
                << name.toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);

    // The glyphs the families name.
    QFile families(source + "/families.tsv");
    ASSERT_TRUE(families.open(QIODevice::ReadOnly | QIODevice::Text));
    const QRegularExpression glyph(R"(\b(?:GLYPH|PICTURE)=([a-z-]+))");
    int named = 0;
    while (!families.atEnd()) {
        const QString text = QString::fromUtf8(families.readLine());
        if (text.startsWith('#'))
            continue;
        auto names = glyph.globalMatch(text);
        while (names.hasNext()) {
            const QString name = names.next().captured(1);
            EXPECT_TRUE(shared_ids["glyphs.svg"].contains(name)) << text.trimmed().toStdString();
            ++named;
        }
    }
    EXPECT_GT(named, 100);
}

} // namespace
