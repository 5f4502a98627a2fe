/*
 * Builds the wizard's opening states: the welcome page, the connection page, sheets laid over them
 * and the relink form. OnConnectionPage gives the common start, and Asking puts a question sheet
 * on top of it for the certificate and hopwire entries. Sheets are shown through a mask that
 * QuilMask creates over the wizard. All wizards are given the same static host, which has to
 * outlive them.
 */
#include "tests/ui-client/ui-client2/gallery/wizard-pieces.h"

#include "tests/support/recording-wizard-host.h"
#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>

#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/connection-setting-page.h"
#include "ui-client/ui-client2/wizard/connection-setting-widget.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// A finished set-up: closing a wizard of the gallery leaves it running.
dvtest::RecordingWizardHost& Host()
{
    static dvtest::RecordingWizardHost host;
    return host;
}

// The first-run wizard opened on its connection page.
std::unique_ptr<Wizard> OnConnectionPage()
{
    auto wizard = std::make_unique<Wizard>(Wizard::MODE_WIZARD, &Host());
    // Only the start page is chosen; restart is not called, unlike in the task pages.
    wizard->setStartId(Wizard::Page_Setup);
    return wizard;
}

// A question of the connection page over it, as the page puts it up.
std::unique_ptr<Wizard> Asking(const QString& text, const QString& yes, const QString& no,
                               const QString& more)
{
    auto wizard = OnConnectionPage();
    auto* sheet = new QuilMessageSheet(QuilMessageSheet::Confirming, text, wizard.get());
    sheet->button(QMessageBox::Ok)->setText(yes);
    // An empty text leaves the button's own label in place. The certificate question relies on
    // this, while the hopwire question passes a label of its own.
    if (!no.isEmpty())
        sheet->button(QMessageBox::Discard)->setText(no);
    sheet->setInformativeText(more);
    // The mask is what gets shown, with the sheet handed to it, so the sheet needs no show of its
    // own.
    QuilMask::createMask(sheet, wizard.get())->show();
    return wizard;
}

} // namespace

void AddWizardPieces(GalleryPieces& pieces)
{
    pieces.emplace("wizard-welcome", [] { return std::make_unique<Wizard>(Wizard::MODE_WIZARD, &Host()); });
    // The busy sheet of a server call, as the wizard puts it up.
    pieces.emplace("wizard-busy", [] {
        auto wizard = std::make_unique<Wizard>(Wizard::MODE_WIZARD, &Host());
        // The busy sheet goes through the same mask as the questions, but with the Processing kind
        // and without any button texts to set.
        QWidget* sheet = QuilMask::createMask(
            new QuilMessageSheet(QuilMessageSheet::Processing, StrTable::LoadStr(StrTable::msg_test_connect),
                                 wizard.get()),
            wizard.get());
        sheet->show();
        return wizard;
    });
    pieces.emplace("wizard-connection", [] { return OnConnectionPage(); });
    // After a failed path test: the proxy's Settings beside the server.
    pieces.emplace("wizard-connection-settings", [] {
        auto wizard = OnConnectionPage();
        ConnectionSettingWidget* form = wizard->findChild<ConnectionSettingWidget*>();
        // A zero timer fires only once the event loop runs, after the code that builds the wizard,
        // so anything that hides the button before then does not win. The form is also the timer's
        // context: if it is deleted first, the call is dropped and the captured pointer is never
        // used.
        QTimer::singleShot(0, form, [form] { form->preferenceButton()->show(); });
        return wizard;
    });
    pieces.emplace("wizard-relink", [] {
        // The relink form is the only entry in MODE_SIMPLE. It is given the old connection's
        // server, user, computer name and version before it is returned, so that it has them when
        // it is shown.
        auto wizard = std::make_unique<Wizard>(Wizard::MODE_SIMPLE, &Host());
        ConnectionInfo old;
        old.server_name = "nas.example.com";
        old.username = "alice";
        old.computer_name = "desk-pc";
        old.version_info = {3, 2, 3501};
        wizard->setOldConnection(old);
        return wizard;
    });
    pieces.emplace("wizard-certificate", [] {
        // The empty third argument keeps the sheet's own label on the second button. The
        // fingerprint is two adjacent literals that the compiler joins, so the colon at the end of
        // the first one belongs to the text.
        return Asking(StrTable::LoadStr(StrTable::msg_ssl_error),
                      StrTable::LoadStr(StrTable::btn_ssl_continue), QString(),
                      "SHA-256: 3F:A9:0C:5E:71:D2:8B:44:E6:19:A0:7C:2D:93:5B:F1:08:6E:C4:27:9A:B3:51:0D:E8:"
                      "76:4F:C2:1A:95:3E:D7");
    });
    pieces.emplace("wizard-hopwire", [] {
        // The reverse of the certificate case: both buttons get their texts and the informative
        // text stays empty.
        return Asking(StrTable::LoadStr(StrTable::use_hop_wire), StrTable::LoadStr(StrTable::yes),
                      StrTable::LoadStr(StrTable::no_need), QString());
    });
}
