/*
 * Explains why quick setup can't make its pair and offers two ways on. m_is_going_to_advance_mode
 * steers both: nextId reads it to choose between the folder page and the end of the wizard, and
 * validatePage to decide whether Done opens the existing folder. The warning type must be set
 * before initializePage, which picks the text by it.
 */
#include "ui-client/ui-client2/wizard/set-more-sync-task-page.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

#include <list>

#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/page-look.h"
#include "ui-client/ui-client2/wizard/wizard.h"

SetMoreSyncTaskPage::SetMoreSyncTaskPage(Wizard* wizard)
    : QWizardPage(wizard), m_wizard(wizard),
      m_title_label(new QLabel(StrTable::LoadStr(StrTable::wizard_setup_repeat_warning_title), this)),
      m_desc_label(new QLabel(StrTable::LoadStr(StrTable::wizard_setup_repeat_warning_desc), this)),
      m_detail(new QLabel(this)), m_image(new QLabel(this))
{
    wizardlook::placeTitle(m_title_label, m_desc_label, false);
    m_image->setPixmap(DPIinfo::getInstance().getScaledPixmap(DPIinfo::WIZARD1));
    m_detail->setWordWrap(true);
    m_detail->setOpenExternalLinks(false);
    m_detail->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_detail->setContentsMargins(style::Scaled(8), 0, style::Scaled(8), 0);
    connect(m_detail, &QLabel::linkActivated, this, &SetMoreSyncTaskPage::advanceLinkClick);
    connect(this, &SetMoreSyncTaskPage::sigSetMode, wizard, &Wizard::sigSetMode);
    connect(this, &SetMoreSyncTaskPage::sigUnblockSystemTray_StartToWizard, wizard,
            &Wizard::sigUnblockSystemTray_StartToClientManager);
}

void SetMoreSyncTaskPage::initializePage()
{
    // The target is never opened: advanceLinkClick ignores it, and any click on the link means
    // advanced setup.
    const QString link =
        wizardlook::link(QStringLiteral("dummy"), StrTable::LoadStr(StrTable::wizard_setup_advan_mode_title));
    // NONE and both server types share the other text.
    const bool local = m_warn_type == LOCAL_FOLDER_USED || m_warn_type == LOCAL_FOLDER_CONFLICT;
    m_detail->setText(
        wizardlook::detailMarkup(StrTable::LoadStr(local ? StrTable::wizard_setup_repeat_warning2
                                                         : StrTable::wizard_setup_repeat_warning))
            .arg(link));
    setWidgetLayout(m_detail, 0, 120, QString(), 580);
    // The picture follows the text, whose height depends on how it wraps: 80 units of text put it
    // at 200.
    setWidgetLayout(m_image, 0, 120 + wizardlook::unscaledHeight(m_detail),
                    QStringLiteral("QLabel { margin-left: 8px; margin-top: 13px; }"));
}

int SetMoreSyncTaskPage::nextId() const
{
    // -1 tells QWizard that this is the last page.
    return m_is_going_to_advance_mode ? Wizard::Page_SetSyncFolder : -1;
}

void SetMoreSyncTaskPage::advanceLinkClick()
{
    emit sigSetMode(false);
    m_is_going_to_advance_mode = true;
    // The flag has to be set before this, because the wizard calls validatePage and nextId while
    // handling the signal. Emitting clicked, unlike click(), works on a disabled button as well.
    emit m_wizard->button(QWizard::NextButton)->clicked();
}

bool SetMoreSyncTaskPage::validatePage()
{
    emit sigUnblockSystemTray_StartToWizard();
    if (m_is_going_to_advance_mode)
        return true;
    std::list<SessionInfo> sessions;
    // A failed query only means that no folder is opened; the wizard still finishes.
    if (SystemDB::getEnabledSession(sessions, 0) != 0)
        return true;
    for (const SessionInfo& session : sessions) {
        if (session.share_name == ustring("home")) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(session.sync_folder.c_str())));
            // Only the first session for "home" is opened, even if there are several.
            break;
        }
    }
    return true;
}
