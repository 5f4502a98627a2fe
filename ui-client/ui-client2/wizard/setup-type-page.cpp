/*
 * Offers quick or advanced setup and, when Next is pressed, settles which page follows. The
 * deciding is done in validatePage: it leaves the next page's id in m_next_id, from where nextId
 * hands it to QWizard, and announces the mode through sigSetMode. The quick branch checks in a
 * fixed order, first the stored tasks, then the server's shares, then the local folder, and a
 * check that fails keeps the user here or leads to another page. The candidates it searches belong
 * to the wizard and are filled on sigInitializeFolers.
 */
#include "ui-client/ui-client2/wizard/setup-type-page.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <list>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/page-look.h"
#include "ui-client/ui-client2/wizard/server-link.h"
#include "ui-client/ui-client2/wizard/set-more-sync-task-page.h"
#include "ui-client/ui-client2/wizard/task-candidates.h"
#include "ui-client/ui-client2/wizard/wizard-internal.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// The share that quick setup pairs. Both the stored tasks and the wizard's candidates are searched
// by this name.
constexpr char kDefaultShare[] = "home";

QRadioButton* ModeOption(const QString& text, QWidget* parent)
{
    auto* radio = new QRadioButton(text, parent);
    radio->setFocusPolicy(Qt::NoFocus);
    radio->setStyleSheet(
        style::ScaledSheet(DPIinfo::getInstance().getOrigStyleSheet(DPIinfo::RADIO_BUTTON) +
                           QStringLiteral("QRadioButton { color: #505A64; font: 14px; font-weight: bold; "
                                          "line-height: 28px; spacing: 10px; }")));
    return radio;
}

QLabel* Explanation(const QString& text, QWidget* parent)
{
    // The markup is scaled before the text goes in at %1, so that scaling never sees the wording
    // itself.
    auto* label =
        new QLabel(style::ScaledSheet(
                       QStringLiteral("<div style='line-height: 24px; font: 12px; color: #505A64;'>%1</div>"))
                       .arg(text),
                   parent);
    label->setWordWrap(true);
    label->setStyleSheet(
        style::ScaledSheet(QStringLiteral(" QLabel { \n  color: #505A64; \n  font: 11px; \n }")));
    label->setContentsMargins(style::Scaled(32), 0, 0, 0);
    return label;
}

} // namespace

QString SetupTypePage::defaultLocalFolder()
{
    // With the home folder /home/user this gives /home/user/Driftvale. isHomeFolderSynced compares
    // the string itself with the stored folders, so a change of its form here must be matched
    // there.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::homePath() + "/Driftvale"));
}

SetupTypePage::SetupTypePage(Wizard* wizard)
    : QWizardPage(wizard), m_wizard(wizard),
      m_title_label(new QLabel(StrTable::LoadStr(StrTable::wizard_setup_mode_page_title), this)),
      m_desc_label(new QLabel(StrTable::LoadStr(StrTable::wizard_setup_mode_page_desc), this)),
      m_layout_widget(new QWidget(this))
{
    wizardlook::placeTitle(m_title_label, m_desc_label, true);
    // Both radio buttons get the same parent, which is what makes them exclusive in Qt: checking
    // one unchecks the other.
    m_quick_mode_radio =
        ModeOption(StrTable::LoadStr(StrTable::wizard_setup_quick_mode_title), m_layout_widget);
    m_quick_mode_desc =
        Explanation(StrTable::LoadStr(StrTable::wizard_setup_quick_mode_desc), m_layout_widget);
    m_advanced_mode_radio =
        ModeOption(StrTable::LoadStr(StrTable::wizard_setup_advan_mode_title), m_layout_widget);
    m_advanced_mode_desc =
        Explanation(StrTable::LoadStr(StrTable::wizard_setup_advan_mode_desc), m_layout_widget);
    auto* options = new QVBoxLayout(m_layout_widget);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(0);
    options->setAlignment(Qt::AlignTop);
    options->addWidget(m_quick_mode_radio);
    options->addWidget(m_quick_mode_desc);
    options->addSpacing(style::Scaled(20));
    options->addWidget(m_advanced_mode_radio);
    options->addWidget(m_advanced_mode_desc);
    setWidgetLayout(m_layout_widget, 93, 125, QString(), 410);

    // Signal joined to signal: the wizard passes both on, so this page needs to know nothing of
    // the pages that listen.
    connect(this, &SetupTypePage::sigSetMode, wizard, &Wizard::sigSetMode);
    connect(this, &SetupTypePage::sigInitializeFolers, wizard, &Wizard::sigInitializeFolder);
}

void SetupTypePage::initializePage()
{
    // Runs when the page is entered going forward. Coming back to it from a later page keeps the
    // option the user had chosen.
    m_quick_mode_radio->setChecked(true);
}

// QWizard calls this when Back leaves the page. The enabling waits for the next turn of the event
// loop, when the wizard has finished switching pages and setting its buttons.
void SetupTypePage::cleanupPage()
{
    // The server choice page disables Next while it is left.
    if (m_wizard->hasVisitedPage(Wizard::Page_CreateSyncFolder))
        QTimer::singleShot(0, this, &SetupTypePage::activateButton);
}

void SetupTypePage::activateButton()
{
    m_wizard->button(QWizard::NextButton)->setEnabled(true);
}

bool SetupTypePage::takeAdvanced()
{
    // The quick branch also ends up here when the user accepts advanced setup in its place, so the
    // radio button must be made to show what was taken.
    m_advanced_mode_radio->setChecked(true);
    emit sigSetMode(false);
    m_next_id = Wizard::Page_SetSyncFolder;
    return true;
}

bool SetupTypePage::validatePage()
{
    if (m_advanced_mode_radio->isChecked())
        return takeAdvanced();
    if (isHomeFolderSynced()) {
        // page() gives null for an id that was never set, which tells the first-run wizard from
        // the new-task wizard. The reason was handed over by isHomeFolderSynced before it
        // returned.
        if (m_wizard->page(Wizard::Page_SetMoreSyncFolder)) {
            m_next_id = Wizard::Page_SetMoreSyncFolder;
            return true;
        }
        // The first-run wizard has no page to explain it on: nothing of the
        // taken pair may be created twice, so the user stays to choose.
        LOG_WARNING(kComponent, "The quick pair is taken; the first-run wizard stays on the setup type page");
        showWarningMsg(
            StrTable::LoadStr(StrTable::app_name),
            StrTable::LoadStr(StrTable::wizard_quick_pair_taken).arg(defaultLocalFolder().toHtmlEscaped()),
            this);
        return false;
    }
    // The candidates come first: quick setup may only go on with a share
    // "home" that the user may sync.
    emit sigInitializeFolers();
    // Wizard and pages live on one thread, so the signal's slots have run by the time the emit
    // returns and the list can be searched at once.
    if (!m_wizard->candidates().byShareName(ustring(kDefaultShare))) {
        LOG_WARNING(kComponent, "The server offers no share '%s' for quick setup", kDefaultShare);
        if (serverlink::ask(this, StrTable::LoadStr(StrTable::wizard_quick_no_home),
                            StrTable::LoadStr(StrTable::wizard_setup_advan_mode_title)))
            return takeAdvanced();
        return false;
    }
    // Asked last, so that nobody has to decide about merging for a quick setup that could not go
    // on anyway. A refusal leaves before the mode is announced.
    if (!isLocalFolderReady())
        return false;
    emit sigSetMode(true);
    m_next_id = Wizard::Page_Finish;
    return true;
}

bool SetupTypePage::isHomeFolderSynced() const
{
    const QString local = defaultLocalFolder();
    bool server_used = false;
    bool local_used = false;
    bool conflict = false;
    std::list<SessionInfo> sessions;
    // The flags change only when the tasks could be read. After a failed read just the conflict
    // check below can still report the pair as taken.
    if (SystemDB::getEnabledSession(sessions, 0) == 0) {
        for (const SessionInfo& session : sessions) {
            if (session.share_name == ustring(kDefaultShare))
                server_used = true;
            if (QDir::toNativeSeparators(QString::fromUtf8(session.sync_folder.c_str())) == local)
                local_used = true;
        }
    }
    // On failure the answer is reset, so that a half-written value is not taken for a conflict.
    if (SystemDB::isSyncFolderConflict(ustring(local.toUtf8().constData()), conflict, {}) != 0)
        conflict = false;
    SetMoreSyncTaskPage::WarningType warning = SetMoreSyncTaskPage::NONE;
    // The first match wins, the local folder before the share. If a stored task already pairs
    // "home" with the default folder, both flags are true and LOCAL_FOLDER_USED is reported.
    if (local_used)
        warning = SetMoreSyncTaskPage::LOCAL_FOLDER_USED;
    else if (conflict)
        warning = SetMoreSyncTaskPage::LOCAL_FOLDER_CONFLICT;
    else if (server_used)
        warning = SetMoreSyncTaskPage::SERVER_FOLDER_USED;
    else
        return false;
    m_wizard->setMoreSyncTaskPageWarning(warning);
    return true;
}

bool SetupTypePage::isLocalFolderReady()
{
    const QDir folder(defaultLocalFolder());
    // Hidden and system entries count too, so a folder holding just one dot file still brings up
    // the question. "." and ".." are left out, as otherwise no existing folder would ever look
    // empty.
    if (!folder.exists() ||
        folder
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted)
            .isEmpty())
        return true;
    return serverlink::ask(this, StrTable::LoadStr(StrTable::msg_mergefolder),
                           StrTable::LoadStr(StrTable::btn_ok));
}
