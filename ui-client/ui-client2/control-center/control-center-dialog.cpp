/*
 * Joins the section list, the pages and the blocks: choosing a row in the list turns the page,
 * while commands and reports pass through as signals. The selected task is kept as two ids, its
 * own and its connection's. A click in a block sets them, the page's buttons act on them, and they
 * are cleared when the task or its connection goes or when its removal is sent.
 */
#include "ui-client/ui-client2/control-center/control-center-dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QShowEvent>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/control-center/internal/control-list-widget.h"
#include "ui-client/ui-client2/control-center/internal/stacked-setting-page.h"
#include "ui-client/ui-client2/control-center/internal/sync-task-page.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tutorial/driftvale-tutorial.h"

namespace {

const char kComponent[] = "controlcenter_debug";
const int kWidth = 900;
const int kHeight = 510;

} // namespace

ControlCenterDialog::ControlCenterDialog() : QDialog(nullptr)
{
    setContentsMargins(0, 0, 0, 0);
    setFixedSize(style::Scaled(kWidth), style::Scaled(kHeight));
    setStyleSheet(style::ScaledSheet(QString("QDialog { background-color: White;}")));
    setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_control_list_widget = new ControlListWidget(this);
    m_setting_page_group = new StackedSettingPage(this);
    m_main_h_layout = new QHBoxLayout;
    // The list has a fixed width of 241, so its stretch cannot widen it: of the window's 900, all
    // before scaling, 659 are left for the pages, margins and spacing being 0.
    m_main_h_layout->addWidget(m_control_list_widget, 1);
    m_main_h_layout->addWidget(m_setting_page_group, 0);
    m_main_h_layout->setSpacing(0);
    m_main_h_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(m_main_h_layout);
    connect(m_control_list_widget, &QListWidget::currentItemChanged, this,
            &ControlCenterDialog::slotChangePage);
    // The dialog listens to its own signals, so the selection is forgotten whichever object emits
    // them.
    connect(this, &ControlCenterDialog::sigDeleteSession_StartToBHWidget, this,
            &ControlCenterDialog::slotForgetSession);
    connect(this, &ControlCenterDialog::sigDeleteBH_StartToSyncTaskPage, this,
            &ControlCenterDialog::slotForgetConnection);

    // Kept out of the layout, so its place and size are set by hand to cover the whole dialog.
    m_tutorial = new DriftvaleTutorial(this);
    m_tutorial->setTransparent(QColor(0, 0, 0, 20));
    m_tutorial->move(0, 0);
    m_tutorial->setFixedSize(style::Scaled(kWidth), style::Scaled(kHeight));
}

ControlCenterDialog::~ControlCenterDialog()
{
    m_tutorial->close();
}

SyncTaskPage* ControlCenterDialog::syncTaskPage() const
{
    return m_setting_page_group->syncTaskPage();
}

int ControlCenterDialog::currentPage() const
{
    return m_setting_page_group->currentIndex();
}

// The tutorial option is read again at each show. Choosing row 0 brings back the first page
// through slotChangePage(); if that row is already current, no signal comes and the page stays as
// it is.
void ControlCenterDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (SystemSettings::getGeneralOption().show_tutorial)
        m_tutorial->show();
    else
        m_tutorial->hide();
    m_control_list_widget->setCurrentRow(0);
}

// Puts the blocking sheet away so that the next show does not begin under it.
// QDialog::closeEvent() is not called, so closing this way does not go through reject().
void ControlCenterDialog::closeEvent(QCloseEvent* event)
{
    m_tutorial->hide();
    unblockControlCenterUI();
    event->accept();
}

// A request made while the window is hidden is dropped, not kept for the next show. The sheet is
// made once and then reused; show() returns at once, unlike exec(), so the caller goes on.
void ControlCenterDialog::slotBlockControlCenterUI()
{
    if (!isVisible())
        return;
    if (!m_control_center_ui_blocker) {
        m_control_center_ui_blocker = new QuilMessageSheet(
            QuilMessageSheet::Processing, StrTable::LoadStr(StrTable::manage_setting_applying), this);
        QuilMask::createMask(m_control_center_ui_blocker, window());
    }
    m_control_center_ui_blocker->show();
}

void ControlCenterDialog::unblockControlCenterUI()
{
    if (m_control_center_ui_blocker)
        m_control_center_ui_blocker->hide();
}

// The row number serves directly as the page index, so the list and the stack must keep the same
// order: row 2 opens page 2.
void ControlCenterDialog::slotChangePage(QListWidgetItem* to, QListWidgetItem* /*from*/)
{
    const int row = m_control_list_widget->row(to);
    m_control_list_widget->updateSelectStyle(row);
    m_setting_page_group->setCurrentIndex(row);
}

bool ControlCenterDialog::canPause(quint64 sess_id) const
{
    const SessionObj::SessionStatus status = GetUISessionStatus(sess_id);
    return status == SessionObj::SESSION_STAT_UPTODATE || status == SessionObj::SESSION_STAT_SYNCING;
}

// With task 7 selected, a click on 9 sets the buttons for 9, has 7 unselected in its block, and
// then stores 9 with its connection. The early return absorbs the second of the two reports that
// one press can cause.
void ControlCenterDialog::slotSessionWidgetClicked_StartFromBHWidget(quint64 sess_id)
{
    if (sess_id == m_selected_session_id)
        return;
    emit sigUpdateButtonStatus_StartToSyncTaskPage(canPause(sess_id));
    if (m_selected_session_id != 0)
        emit sigUnselectSession_StartToBHWidget(m_selected_session_id);
    SessionInfo info;
    BHManager::getInstance()->getSessionInfoBySessId(sess_id, info);
    m_selected_session_id = sess_id;
    m_selected_conn_id = info.conn_id;
}

void ControlCenterDialog::clearSelection()
{
    m_selected_session_id = 0;
    m_selected_conn_id = 0;
}

void ControlCenterDialog::slotForgetSession(quint64 sess_id)
{
    if (sess_id != 0 && sess_id == m_selected_session_id)
        clearSelection();
}

// Matches the connection id stored at the click, so no record has to be looked up for a connection
// that is going.
void ControlCenterDialog::slotForgetConnection(quint64 conn_id)
{
    if (m_selected_session_id != 0 && conn_id == m_selected_conn_id)
        clearSelection();
}

bool ControlCenterDialog::hasSelection(const char* button) const
{
    if (m_selected_session_id != 0)
        return true;
    LOG_ERROR(kComponent, "No session select but user click the %s button!", button);
    return false;
}

void ControlCenterDialog::slotPauseBtnClicked_StartFromSyncTaskPage()
{
    if (!hasSelection("pause"))
        return;
    emit sigPauseSession_StartToClientManager(m_selected_session_id);
}

void ControlCenterDialog::slotResumeBtnClicked_StartFromSyncTaskPage()
{
    if (!hasSelection("resume"))
        return;
    emit sigResumeSession_StartToClientManager(m_selected_session_id);
}

void ControlCenterDialog::slotSettingBtnClicked_StartFromSyncTaskPage()
{
    if (!hasSelection("setting"))
        return;
    emit sigSettingButtonClicked_StartToSessionWidget(m_selected_session_id);
}

void ControlCenterDialog::slotUnlinkBtnClicked_StartFromSyncTaskPage()
{
    if (!hasSelection("unlink"))
        return;
    // Copied first because exec() runs an event loop, in which slotForgetSession() can set the
    // member to 0 or a click can choose another task. If 7 was asked about and 0 or 9 is selected
    // afterwards, nothing is sent.
    const quint64 sess_id = m_selected_session_id;
    const QPointer<QuilMessageSheet> sheet = new QuilMessageSheet(
        QuilMessageSheet::Confirming, StrTable::LoadStr(StrTable::session_unlink_confirm_msg), this);
    QuilMask::createMask(sheet, window());
    const int answer = sheet->exec();
    delete sheet.data();
    // The task may have gone while the question was open: then there is
    // nothing left to delete.
    if (answer != QMessageBox::Ok || m_selected_session_id != sess_id)
        return;
    SessionInfo selected;
    // Not covered by the test above: the selection may still stand although the manager can no
    // longer give the record.
    if (BHManager::getInstance()->getSessionInfoBySessId(sess_id, selected) != 0) {
        LOG_ERROR(kComponent, "The selected task %llu is gone, nothing deleted",
                  static_cast<unsigned long long>(sess_id));
        clearSelection();
        return;
    }
    const QVector<SessionInfo> v_enable_sess_info;
    const QVector<SessionInfo> v_disable_sess_info{selected};
    emit sigSetSession_StartToDaemonManager(v_enable_sess_info, v_disable_sess_info);
    emit sigRemoveSessionEnv_StartToDaemonManager(sess_id);
    // The block is not lifted here; unblockControlCenterUI() or closing the window does that. With
    // the selection cleared, another press of the button finds no task and does not send the
    // removal twice.
    slotBlockControlCenterUI();
    clearSelection();
}

void ControlCenterDialog::slotUpdateSessionStatus_StartFromDaemonManager(quint64 sess_id)
{
    emit sigUpdateSessionStatus_StartToSessionWidget(sess_id);
    // The page's buttons show the state of the selected task, so a report about another one must
    // not change them.
    if (m_selected_session_id != 0 && m_selected_session_id == sess_id)
        emit sigUpdateButtonStatus_StartToSyncTaskPage(canPause(sess_id));
}

void ControlCenterDialog::slotUpdateConnectionInfo_StartFromClientManager(ConnectionEntry entry)
{
    emit sigUpdateConnectionInfo_StartToBHWidget(entry);
}
