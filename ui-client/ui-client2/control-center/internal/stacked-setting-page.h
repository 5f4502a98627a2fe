#pragma once

#include <QStackedWidget>

class ControlCenterDialog;
class GeneralSetting;
class SyncLog;
class SyncTaskPage;
class VersionDownloadPage;

// The control centre's four pages, at the rows of its section list: sync
// tasks, sync log, download history, global settings. The pages' own
// signals are relayed through the control centre.
class StackedSettingPage : public QStackedWidget {
    Q_OBJECT

public:
    explicit StackedSettingPage(ControlCenterDialog* control_center);
    ~StackedSettingPage() override;

    SyncTaskPage* syncTaskPage() const { return m_sync_task_page; }

private:
    ControlCenterDialog* const m_control_center;
    SyncTaskPage* m_sync_task_page;
    GeneralSetting* m_general_setting_page;
    VersionDownloadPage* m_download_page;
    SyncLog* m_paging_table;
};
