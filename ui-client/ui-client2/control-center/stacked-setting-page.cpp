/*
 * Builds the four pages, puts each at a fixed index and joins their signals to the control centre,
 * so that the pages need not know the rest of the program. Requests from the settings and download
 * pages go out as signals of the centre, and its refresh signal comes back to the download page.
 * The task page makes its own connections from the centre it is given.
 */
#include "ui-client/ui-client2/control-center/internal/stacked-setting-page.h"

#include "ui-client/ui-client2/control-center/control-center-dialog.h"
#include "ui-client/ui-client2/control-center/internal/sync-task-page.h"
#include "ui-client/ui-client2/history/sync-log.h"
#include "ui-client/ui-client2/history/version-download-page.h"
#include "ui-client/ui-client2/settings/general-setting.h"

StackedSettingPage::StackedSettingPage(ControlCenterDialog* control_center)
    : QStackedWidget(nullptr), m_control_center(control_center)
{
    m_sync_task_page = new SyncTaskPage(control_center);
    m_general_setting_page = new GeneralSetting(true, false);
    m_download_page = new VersionDownloadPage();
    m_paging_table = new SyncLog(nullptr);
    // The index is the contract with the section list, whatever the order of creation above.
    // Inserting makes the stack the page's parent and owner, and the first page inserted becomes
    // the current one.
    insertWidget(0, m_sync_task_page);
    insertWidget(1, m_paging_table);
    insertWidget(2, m_download_page);
    insertWidget(3, m_general_setting_page);

    ControlCenterDialog* const centre = m_control_center;
    // Signal joined to signal: the centre emits its own at once, with no slot between.
    connect(m_general_setting_page, &GeneralSetting::sigIssueConnectionSettingChange, centre,
            &ControlCenterDialog::sigIssueConnectionSettingChange_StartToDaemonManager);
    connect(m_general_setting_page, &GeneralSetting::sigIssueSystemSettingChange, centre,
            &ControlCenterDialog::sigUpdateSystemStatus_StartToClientManager);
    connect(m_download_page, &VersionDownloadPage::sigAbortDownload, centre,
            &ControlCenterDialog::sigAbortDownload_StartToClientManager);
    connect(m_download_page, &VersionDownloadPage::sigDeleteDownloadHistory, centre,
            &ControlCenterDialog::sigDeleteDownloadHistory_StartToClientManager);
    connect(m_download_page, &VersionDownloadPage::sigUpdateProgress, centre,
            &ControlCenterDialog::sigUpdateDownloadProgress_StartToClientManager);
    connect(centre, &ControlCenterDialog::sigRefreshDownloadTable_StartToDownloadPage, m_download_page,
            &VersionDownloadPage::slotRefreshTable);
}

StackedSettingPage::~StackedSettingPage() = default;
