/*
 * Builds the selective-sync dialog over a temporary task folder, once for each of two tabs and
 * once in its wizard form. Root makes the folder tree and the filter files on first use, and
 * Policy tells the dialog which session and sync folder to work on. Both are kept for the whole
 * run and shared by all entries, so what one dialog saves there would be seen by the next.
 */
#include "tests/ui-client/ui-client2/gallery/selective-sync.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>

#include "ui-client/ui-client2/selective_sync/file-based-panel.h"
#include "ui-client/ui-client2/selective_sync/selective-sync-dialog.h"
#include "ui-client/ui-client2/selective_sync/share-page-policy.h"

namespace {

// A task folder with a few sub-folders, a session filter that excludes one
// of them, and the package's filters, made once.
QString Root()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        const QString root = dir.path();
        // mkpath also creates missing parents, so "Driftvale/Photos/2024" gives "Photos" too. The
        // folders come before the filters because opening a file for writing does not create its
        // directory.
        for (const char* folder : {"Driftvale.app/conf", "data/session/3/conf", "Driftvale/Documents",
                                   "Driftvale/Photos/2024", "Driftvale/Music", "Driftvale/.config"})
            QDir(root).mkpath(folder);
        const auto write = [&](const char* name, const char* text) {
            QFile file(root + "/" + name);
            return file.open(QIODevice::WriteOnly) && file.write(text) > 0;
        };
        // The writes are chained with &&, so the first one that fails stops the rest.
        return write("Driftvale.app/conf/filter", "[Version]\nmajor = 1\nminor = 1\n") &&
               write("Driftvale.app/conf/blacklist.filter", "[Version]\nmajor = 1\nminor = 1\n") &&
               write("data/session/3/conf/blacklist.filter",
                     "[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_dir_prefix = \"/Music\"\n\n"
                     "[File]\nblack_suffix = \".iso\"\nblack_prefix = \"temp\"\nmax_size = 104857600\n");
    }();
    static_cast<void>(made);
    return dir.path();
}

// Row id 3 must match the "data/session/3" folder made by Root, and the sync folder must be the
// "Driftvale" tree there. checkDir answers 0 for every path.
class GalleryPolicy : public SharePagePolicy {
public:
    uint64_t getSessionRowId() override { return 3; }
    ustring getSyncfolder() override { return ustring((Root() + "/Driftvale").toUtf8().toStdString()); }
    int checkDir(QString) override { return 0; }
};

// The dialog is given a pointer to the policy, so the object is static and outlives the function
// that builds the dialog.
GalleryPolicy& Policy()
{
    static GalleryPolicy policy;
    return policy;
}

std::unique_ptr<QWidget> Dialog(bool wizard, int tab)
{
    auto dialog = std::make_unique<SelectiveSyncDialog>(&Policy(), wizard, Root());
    // When Initialize returns anything but 0, the dialog goes back as it is, with no folder list
    // and not shown.
    if (dialog->Initialize(wizard) != 0)
        return dialog;
    // The name with angle brackets shows whether a folder name is drawn as plain text or taken for
    // markup.
    dialog->renderFolderList(3, ustring("/"), 0,
                             {ustring("Documents"), ustring("Photos"), ustring("Shared <team>")});
    dialog->show();
    // The tabs are the first QListWidget found in the dialog; a form without one just skips the
    // selection.
    if (QListWidget* tabs = dialog->findChild<QListWidget*>())
        tabs->setCurrentRow(tab);
    return dialog;
}

} // namespace

void AddSelectiveSync(GalleryPieces& pieces)
{
    pieces.emplace("selective-sync-folder", [] { return Dialog(false, 0); });
    pieces.emplace("selective-sync-filter", [] { return Dialog(false, 1); });
    pieces.emplace("selective-sync-wizard", [] { return Dialog(true, 0); });
}
