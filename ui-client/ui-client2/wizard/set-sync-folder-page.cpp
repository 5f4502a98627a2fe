/*
 * Lets the user pair a server folder with a local one and set the pair's filter. The choosing
 * happens in SetSyncFolder, while the shares on offer, with their session ids and filters, live in
 * the wizard's candidates; this page joins the two by share name or session id. Requests for
 * server folders go from the widget through this page, which adds the connection and view id, and
 * the answers return the same way. The candidates exist from slotInitializeFolders until
 * cleanupPage clears them.
 */
#include "ui-client/ui-client2/wizard/set-sync-folder-page.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/msg-mask.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/sync-folder/set-sync-folder.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/page-look.h"
#include "ui-client/ui-client2/wizard/task-candidates.h"
#include "ui-client/ui-client2/wizard/wizard-internal.h"

// The selective sync button is a child of the wizard, not of the page, so it does not vanish with
// the page: validatePage and cleanupPage have to hide it.
SetSyncFolderPage::SetSyncFolderPage(Wizard* wizard)
    : QWizardPage(wizard),
      m_set_sync_folder(new SetSyncFolder(wizard->getMode() != Wizard::MODE_WIZARD, this)),
      m_title_label(new QLabel(StrTable::LoadStr(StrTable::msg_seldir), this)),
      m_desc_label(new QLabel(StrTable::LoadStr(StrTable::msg_seldir_description), this)), m_wizard(wizard),
      m_ss_btn(new QPushButton(StrTable::LoadStr(StrTable::session_selective_sync_btn), wizard))
{
    m_title_label->setAlignment(Qt::AlignJustify);
    wizardlook::placeTitle(m_title_label, m_desc_label, true);
    setWidgetLayout(m_set_sync_folder, 0, 104, QString(), 596, 253);
    m_ss_btn->hide();

    connect(m_set_sync_folder, &SetSyncFolder::sigGetSvrFolderList, this,
            &SetSyncFolderPage::slotHandleGetSvrList);
    // The way back for folder lists: slotReturnSvrFolderList emits this signal for the widget.
    connect(this, &SetSyncFolderPage::sigReturnSvrFolderList, m_set_sync_folder,
            &SetSyncFolder::sigReturnSvrFolderList);
    connect(m_set_sync_folder, &SetSyncFolder::sigFilterChanged_StartToWizard, this,
            &SetSyncFolderPage::slotFilterChanged_StartFromSetSyncFolder);
    connect(m_ss_btn, &QPushButton::clicked, this, &SetSyncFolderPage::slotShowSelectiveSyncDialog);
    connect(this, &SetSyncFolderPage::sigShowSelectiveSyncDialog_StartToSetSyncPage, m_set_sync_folder,
            &SetSyncFolder::slotShowSelectiveSyncDialog_StartFromWizard);
    connect(m_set_sync_folder, &SetSyncFolder::sigShowHint_StartToWizard, this,
            &SetSyncFolderPage::slotShowHint_StatyFromSetSyncFolder);
    connect(m_set_sync_folder, &SetSyncFolder::sigLocalItemChanged_StartToWizard, this,
            &SetSyncFolderPage::slotLocalItemChanged_StartFromSetSyncPage);
    connect(m_set_sync_folder, &SetSyncFolder::sigServerItemChanged_StartToWizard, this,
            &SetSyncFolderPage::slotServerItemChanged_StartFromSetSyncPage);
}

SetSyncFolderPage::~SetSyncFolderPage()
{
    // The widget goes after this page, with the wizard's candidates already
    // gone: a choice its trees report while they empty reaches no one.
    disconnect(m_set_sync_folder, nullptr, this, nullptr);
}

void SetSyncFolderPage::initializePage()
{
    wizardlook::setBackground(m_wizard, this, DPIinfo::WIZARD_BKG_H);
    // The folders are loaded 200 ms later, so the page can appear before the work starts. The
    // button's timer, though started second, runs first, as soon as the event loop is free. Both
    // are dropped if the page is destroyed before they fire.
    QTimer::singleShot(200, this, &SetSyncFolderPage::slotInitializeFolders);
    QTimer::singleShot(0, this, &SetSyncFolderPage::addSelectiveSyncButton);
}

void SetSyncFolderPage::addSelectiveSyncButton()
{
    m_ss_btn->setFocusPolicy(Qt::NoFocus);
    m_ss_btn->setStyleSheet(style::ScaledSheet(DPIinfo::WIZARD_WELCOME_BUTTON));
    m_ss_btn->adjustSize();
    m_ss_btn->move(style::Scaled(20), style::Scaled(378));
    showSelectiveSyncSBtn();
}

void SetSyncFolderPage::showSelectiveSyncSBtn()
{
    m_ss_btn->show();
    // Raised because it lies over the wizard's other children, which could otherwise cover it.
    m_ss_btn->raise();
}

bool SetSyncFolderPage::validatePage()
{
    // On the way forward the candidates stay, since the chosen share and its filter are still to
    // be read; only the button goes.
    if (m_set_sync_folder->isPairingReady()) {
        m_ss_btn->hide();
        return true;
    }
    showHint(StrTable::LoadStr(StrTable::wizard_invalid_sync_folder_warning));
    return false;
}

// QWizard calls this on Back. The candidates go, and with them any filter made here;
// initializePage has them rebuilt on the next visit.
void SetSyncFolderPage::cleanupPage()
{
    m_wizard->candidates().clear();
    m_ss_btn->hide();
    // The warning page leads here while its flag is set. Put back to false, its Done ends the
    // wizard again instead of returning to this page.
    if (m_wizard->hasVisitedPage(Wizard::Page_SetMoreSyncFolder))
        m_wizard->setMoreSyncTaskPageState(false);
}

// Finds the candidate for the server path now selected, or null when none matches, which is why
// every caller tests it. The pointer leads into the wizard's candidates, so it must not be kept
// beyond their clearing or rebuilding.
Wizard::ShareInfo* SetSyncFolderPage::chosenShare()
{
    return m_wizard->candidates().byShareName(
        ustring(m_set_sync_folder->getServerSyncPath().toUtf8().constData()));
}

uint64_t SetSyncFolderPage::getSessionRowId()
{
    const Wizard::ShareInfo* share = chosenShare();
    // 0 stands for no chosen share.
    return share ? share->sess_info.session_id : 0;
}

ustring SetSyncFolderPage::getSyncfolder()
{
    return ustring(m_set_sync_folder->getLocalSyncPath().toUtf8().constData());
}

int SetSyncFolderPage::checkDir(QString path)
{
    static_cast<void>(path);
    return 0;
}

// Stores the filter without touching is_default_black_list;
// slotFilterChanged_StartFromSetSyncFolder clears that mark separately. With no share chosen the
// filter is dropped.
void SetSyncFolderPage::updateFilter(const BlackList2& filter)
{
    if (Wizard::ShareInfo* share = chosenShare())
        share->black_list = filter;
}

// Leaves filter as the caller passed it when no share is chosen.
void SetSyncFolderPage::copyFilter(BlackList2& filter)
{
    if (Wizard::ShareInfo* share = chosenShare())
        filter = share->black_list;
}

void SetSyncFolderPage::slotInitializeFolders()
{
    const ConnectionEntry conn = m_wizard->getConnection();
    ServerInfo info;
    // rebuild takes the wizard's views and fills info.list. On any result but 0 the server's name
    // and conn_id stay unset, yet the widget is still initialized.
    if (m_wizard->candidates().rebuild(conn, m_wizard->m_v_list, info.list) == 0) {
        info.server_name = QString::fromUtf8(conn.connection_info.server_name.c_str());
        info.conn_id = conn.connection_info.conn_id;
    }
    m_set_sync_folder->initialize(info, conn);
}

void SetSyncFolderPage::slotLocalItemChanged_StartFromSetSyncPage()
{
    // Rules made for one folder mean nothing for another.
    m_wizard->candidates().resetFilters();
}

void SetSyncFolderPage::slotFilterChanged_StartFromSetSyncFolder()
{
    // From now on the share's filter counts as the user's own, and the selective sync dialog is
    // told so when it opens next.
    if (Wizard::ShareInfo* share = chosenShare())
        share->is_default_black_list = false;
}

void SetSyncFolderPage::slotShowSelectiveSyncDialog()
{
    // Being ready is checked before the lookup, so a half-made pairing and a share missing from
    // the candidates both end in the same hint.
    const Wizard::ShareInfo* share = m_set_sync_folder->isPairingReady() ? chosenShare() : nullptr;
    if (!share) {
        showHint(StrTable::LoadStr(StrTable::wizard_invalid_sync_folder_warning));
        return;
    }
    emit sigShowSelectiveSyncDialog_StartToSetSyncPage(share->is_default_black_list);
}

// Turns the widget's request, which knows only a session id and a path, into one that also carries
// the connection and the share's view id. For an unknown id nothing is emitted, so the widget gets
// no answer.
void SetSyncFolderPage::slotHandleGetSvrList(qulonglong sess_id, ustring path)
{
    const ConnectionEntry conn = m_wizard->getConnection();
    const Wizard::ShareInfo* share = m_wizard->candidates().bySessionId(sess_id);
    if (!share) {
        LOG_ERROR(kComponent, "Invalid session_id %llu", static_cast<unsigned long long>(sess_id));
        return;
    }
    emit sigGetSvrFolderList(conn, sess_id, share->sess_info.view_id, path);
}

void SetSyncFolderPage::slotReturnSvrFolderList(uint64_t sess_id, ustring path, int error,
                                                std::list<ustring> folders)
{
    // The error goes along unchanged with the list, and it is for the widget to tell a failure
    // from an empty folder.
    emit sigReturnSvrFolderList(sess_id, path, error, folders);
}

void SetSyncFolderPage::showHint(const QString& text)
{
    // Made at the first hint: most pairings never need one.
    if (!m_msg_mask) {
        m_msg_mask = new MsgMask(text, m_wizard);
        m_msg_mask->setBackground(QColor(0, 0, 0, 20));
        m_msg_mask->move(0, 0);
        m_msg_mask->setFixedSize(style::Scaled(620), style::Scaled(420));
        connect(m_msg_mask, &MsgMask::done, this, &SetSyncFolderPage::slotCloseHint_StartFromMsgMask);
    }
    // The mask is reused, so the text is set each time; otherwise a second hint would show the
    // first one's words.
    m_msg_mask->setText(text);
    m_msg_mask->show();
    m_msg_mask->raise();
}

void SetSyncFolderPage::slotShowHint_StatyFromSetSyncFolder()
{
    showHint(StrTable::LoadStr(StrTable::advan_mode_set_share_folder_info));
    // Only a hint the widget asks for disables the button. The page's own hints, from validatePage
    // or the button itself, leave it enabled.
    m_ss_btn->setEnabled(false);
}

void SetSyncFolderPage::slotCloseHint_StartFromMsgMask()
{
    // Runs when any hint closes, and does no harm after one that never disabled the button.
    m_ss_btn->setEnabled(true);
}
