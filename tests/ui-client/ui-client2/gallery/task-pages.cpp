/*
 * Builds the wizard opened directly on one of its later pages, without going through the earlier
 * ones. On prepares what those pages would have left behind, a connection, a list of shares, the
 * background and the folder signal, and then returns the wizard to its entry. The pair-in-use
 * entry does its own shorter set-up. All wizards here share one recording host.
 */
#include "tests/ui-client/ui-client2/gallery/task-pages.h"

#include <QDir>

#include "tests/support/recording-wizard-host.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/wizard/page-look.h"
#include "ui-client/ui-client2/wizard/page-mask.h"
#include "ui-client/ui-client2/wizard/set-more-sync-task-page.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

dvtest::RecordingWizardHost& Host()
{
    // Each wizard keeps a pointer to the host, so it is static and outlasts the function that
    // builds the wizard.
    static dvtest::RecordingWizardHost host;
    return host;
}

View Share(uint64_t id, const char* name, bool read_only = false)
{
    View view;
    view.view_id = id;
    view.name = name;
    view.is_ro = read_only;
    return view;
}

// A wizard of mode on page, for a server with a few shares.
std::unique_ptr<Wizard> On(Wizard::wizard_mode mode, Wizard::page_type page)
{
    auto wizard = std::make_unique<Wizard>(mode, &Host());
    ConnectionInfo info;
    info.server_name = "nas.example";
    wizard->setConnectionEntry(info, ProxyInfo(), TunnelInfo());
    // The connection and the shares are filled in before restart, because restart initializes the
    // start page, which may already read them.
    wizard->m_v_list = {Share(1, "home"), Share(2, "docs"), Share(3, "photos", true)};
    wizard->setStartId(page);
    // setStartId alone does not move a wizard that is already running; restart does, and
    // currentPage below then returns the requested page.
    wizard->restart();
    // As the connection or the server choice page left it.
    wizardlook::setBackground(wizard.get(), wizard->currentPage(), DPIinfo::WIZARD_BKG_H);
    // Sent last, when the page is current and the data is in place, so that the pages listening to
    // it build their folders from these shares.
    emit wizard->sigInitializeFolder();
    return wizard;
}

} // namespace

void AddTaskPages(GalleryPieces& pieces)
{
    pieces.emplace("wizard-server-choice",
                   [] { return On(Wizard::MODE_CREATE, Wizard::Page_CreateSyncFolder); });
    pieces.emplace("wizard-setup-type", [] { return On(Wizard::MODE_WIZARD, Wizard::Page_Type); });
    // Does not use On: this page needs only its warning, set before restart so that it is there
    // when the page is initialized. It gets no connection, no shares and no folder signal.
    pieces.emplace("wizard-pair-in-use", [] {
        auto wizard = std::make_unique<Wizard>(Wizard::MODE_CREATE, &Host());
        wizard->setMoreSyncTaskPageWarning(SetMoreSyncTaskPage::SERVER_FOLDER_USED);
        wizard->setStartId(Wizard::Page_SetMoreSyncFolder);
        wizard->restart();
        wizardlook::setBackground(wizard.get(), wizard->currentPage(), DPIinfo::WIZARD_BKG_H);
        return wizard;
    });
    pieces.emplace("wizard-folder-pairing",
                   [] { return On(Wizard::MODE_WIZARD, Wizard::Page_SetSyncFolder); });
    pieces.emplace("wizard-finish", [] { return On(Wizard::MODE_WIZARD, Wizard::Page_Finish); });
    pieces.emplace("wizard-finish-overlay", [] {
        auto wizard = On(Wizard::MODE_WIZARD, Wizard::Page_Finish);
        // The overlay is already a child of the wizard and is only made visible here; findChild's
        // result is used unchecked, so the finish page must have created it.
        wizard->findChild<PageMask*>()->show();
        return wizard;
    });
}
