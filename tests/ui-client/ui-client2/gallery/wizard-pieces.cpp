#include "tests/ui-client/ui-client2/gallery/wizard-pieces.h"

#include "tests/support/recording-wizard-host.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// A finished set-up: closing a wizard of the gallery leaves it running.
dvtest::RecordingWizardHost& Host()
{
    static dvtest::RecordingWizardHost host;
    return host;
}

} // namespace

void AddWizardPieces(GalleryPieces& pieces)
{
    pieces.emplace("wizard-welcome", [] { return std::make_unique<Wizard>(Wizard::MODE_WIZARD, &Host()); });
    // The busy sheet of a server call, as the wizard puts it up.
    pieces.emplace("wizard-busy", [] {
        auto wizard = std::make_unique<Wizard>(Wizard::MODE_WIZARD, &Host());
        QWidget* sheet = QuilMask::createMask(
            new QuilMessageSheet(QuilMessageSheet::Processing, StrTable::LoadStr(StrTable::msg_test_connect),
                                 wizard.get()),
            wizard.get());
        sheet->show();
        return wizard;
    });
}
