/*
 * Runs one round of editing a task's filter: loads the rules, shows them in two tabs and turns
 * what the tabs show back into rules. Initialize has to succeed first, since it creates the panels
 * that the other methods use without a check. Opening a folder sends a request out through the
 * owner, and the tree stays disabled until renderFolderList brings the answer. Edits change
 * nothing stored until currentChoices gathers them for one of the two Apply slots, which write the
 * filter file or hand the filter to the parent.
 */
#include "ui-client/ui-client2/selective_sync/selective-sync-dialog.h"

#include <QHBoxLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/component/quil-tab-panel.h"
#include "ui-client/ui-client2/selective_sync/file-based-panel.h"
#include "ui-client/ui-client2/selective_sync/folder-based-panel.h"
#include "ui-client/ui-client2/selective_sync/folder-chooser.h"
#include "ui-client/ui-client2/selective_sync/selective-sync-internal.h"
#include "ui-client/ui-client2/selective_sync/share-page-policy.h"
#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/texts/str-table.h"

using settings::Scaled;

// m_filter_file is built from m_session_id, so the id has to stay declared before it in the class.
SelectiveSyncDialog::SelectiveSyncDialog(SharePagePolicy* parent, bool from_wizard, const QString& root)
    : m_parent(parent), m_session_id(parent->getSessionRowId()), m_sync_folder(parent->getSyncfolder()),
      m_filter_file(root, m_session_id),
      m_btn_save(new QuilButton(StrTable::LoadStr(StrTable::btn_apply), QuilButton::BLUE_BUTTON)),
      m_btn_cancel(new QuilButton(StrTable::LoadStr(StrTable::btn_cancel), QuilButton::GRAY_BUTTON)),
      m_from_wizard(from_wizard)
{
    setStyleSheet(settings::ScaledSheet(QStringLiteral("QDialog { background-color: White;}")));
}

SelectiveSyncDialog::~SelectiveSyncDialog() = default;

int SelectiveSyncDialog::Initialize(bool check_default_filter)
{
    // Both filters are read before the panels are built, so a return of -1 leaves the panel
    // pointers null.
    if (SessionFilterFile::Read(m_filter_file.globalFilterPath(), m_global_black_list) != 0) {
        LOG_ERROR(kComponent, "Failed to Load Global Filter.");
        return -1;
    }
    if (m_filter_file.Load() != 0) {
        LOG_ERROR(kComponent, "Failed to Load Filter.");
        return -1;
    }
    BlackList2& session = m_filter_file.loaded();
    if (m_from_wizard)
        m_parent->copyFilter(session);

    // The panel gets pointers to filters that this dialog holds, so it must not outlive the
    // dialog.
    m_folder_based_panel =
        new FolderBasedPanel(check_default_filter, m_sync_folder, &session, &m_global_black_list);
    connect(m_folder_based_panel, &FolderBasedPanel::sigQuerySubFolder, this,
            &SelectiveSyncDialog::querySubFolder);
    connect(m_folder_based_panel, &FolderBasedPanel::sigFilterChanged, this,
            &SelectiveSyncDialog::handleFilterChanged);
    // Follows the connects above, so that a listing request raised by opening the top folder
    // reaches querySubFolder.
    m_folder_based_panel->getFolderChooser()->getTopLevelItem(0)->setExpanded(true);

    {
        // Read after the panel's constructor, which may have added default exclusions, so that
        // these belong to the starting state and don't look like edits.
        const BlackList2::Hold filter(session);
        m_opened = ReadChoices(*filter);
    }
    // currentChoices reads the same check box, so an untouched option compares equal later.
    m_opened.sync_dot_names = m_folder_based_panel->getEnablePointPrefix();
    m_max_file_size = m_opened.max_file_size_mb;
    m_block_name_list = m_opened.patterns;
    m_file_based_panel = new FileBasedPanel;
    m_file_based_panel->reload(m_max_file_size, m_block_name_list);
    // Connected after reload, so that filling in the fields can't be taken for an edit.
    connect(m_file_based_panel, &FileBasedPanel::sigFilterChanged, this,
            &SelectiveSyncDialog::handleFilterChanged);

    const QSize tab(Scaled(470), Scaled(340));
    m_folder_based_panel->setFixedSize(tab);
    m_file_based_panel->setFixedSize(tab);
    setFixedSize(Scaled(470), Scaled(434));
    auto* tabs = new QuilTabPanel;
    tabs->insertTab(StrTable::LoadStr(StrTable::setting_tab_folder), m_folder_based_panel);
    tabs->insertTab(StrTable::LoadStr(StrTable::setting_tab_filter), m_file_based_panel);

    auto* main_layout = new QVBoxLayout(this);
    main_layout->setSpacing(0);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->addWidget(tabs, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(Scaled(10));
    buttons->setContentsMargins(0, 0, Scaled(10), Scaled(10));
    buttons->addWidget(m_btn_save, 1, Qt::AlignRight);
    buttons->addWidget(m_btn_cancel, 0, Qt::AlignRight);
    main_layout->addLayout(buttons);
    connect(m_btn_save, &QPushButton::clicked, this,
            m_from_wizard ? &SelectiveSyncDialog::btnWizardClicked : &SelectiveSyncDialog::btnSaveClicked);
    connect(m_btn_cancel, &QPushButton::clicked, this, &QWidget::close);
    m_btn_save->setEnabled(false);

    setWindowTitle(StrTable::LoadStr(StrTable::selective_sync));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // The defaults just computed reach the share even if the user cancels.
    if (m_from_wizard)
        btnWizardClicked();
    return 0;
}

// The answer must come after this call has returned, not from within the emit, because it is
// renderFolderList that enables the tree again.
void SelectiveSyncDialog::querySubFolder(const ustring& path)
{
    emit sigGetSvrFolderList(m_session_id, path);
    blockSelectiveSyncUI();
}

void SelectiveSyncDialog::blockSelectiveSyncUI()
{
    m_folder_based_panel->getFolderChooser()->enableTreeWiget(false);
}

void SelectiveSyncDialog::unblockSelectiveSyncUI()
{
    m_folder_based_panel->getFolderChooser()->enableTreeWiget(true);
}

// Copies the values of the file tab whichever tab changed; folder check states are read later, in
// currentChoices. Undoing an edit by hand leaves Apply enabled.
void SelectiveSyncDialog::handleFilterChanged()
{
    m_max_file_size = m_file_based_panel->getFileSizeLineFromEdit();
    m_block_name_list = m_file_based_panel->getBlockFileNameList();
    m_btn_save->setEnabled(true);
}

void SelectiveSyncDialog::renderFolderList(quint64 session_id, ustring path, int error,
                                           std::list<ustring> names)
{
    if (session_id != m_session_id) {
        LOG_WARNING(kComponent, "renderFolderList : session not match, orig '%llu' but current '%llu'",
                    static_cast<unsigned long long>(session_id),
                    static_cast<unsigned long long>(m_session_id));
    } else {
        if (error != 0)
            LOG_ERROR(kComponent, "Error occurs when query serevr folder list [%d]", error);
        // After an error an empty server list is passed on, so the local sub-folders still appear.
        m_folder_based_panel->renderFolderList(path, error == 0 ? names : std::list<ustring>());
    }
    // Runs for a wrong session or an error too; otherwise the tree would stay disabled.
    unblockSelectiveSyncUI();
}

FilterChoices SelectiveSyncDialog::currentChoices() const
{
    FilterChoices choices;
    FolderChooser* chooser = m_folder_based_panel->getFolderChooser();
    chooser->traverseUncheckItems(chooser->getTopLevelItem(0), choices.excluded_folders);
    choices.sync_dot_names = m_folder_based_panel->getEnablePointPrefix();
    choices.max_file_size_mb = m_max_file_size;
    choices.patterns = m_block_name_list;
    return choices;
}

// The session is asked to reload only once the file is saved; the dialog closes either way.
void SelectiveSyncDialog::btnSaveClicked()
{
    const int rc = m_filter_file.Save(currentChoices());
    if (rc != 0) {
        LOG_ERROR(kComponent, "Failed to prepareNewFilterFile");
        // The user must not take the old rules for the new ones.
        showWarningMsg(StrTable::LoadStr(StrTable::selective_sync),
                       StrTable::LoadStr(StrTable::err_inval).arg(rc), this);
    } else {
        emit sigReloadSession(m_session_id);
    }
    close();
}

void SelectiveSyncDialog::btnWizardClicked()
{
    // Works on a local copy, so that m_opened still describes the loaded filter when this runs
    // again: Initialize calls it once, and Apply may call it later.
    BlackList2 filter = m_filter_file.loaded();
    int rc = 0;
    {
        const BlackList2::Hold held(filter);
        rc = ApplyChoices(&*held, m_opened, currentChoices());
    }
    // On failure the parent isn't given the filter and no signal goes out, but the dialog still
    // closes.
    if (rc == 0) {
        m_parent->updateFilter(filter);
        emit sigFilterChanged_StartToSetSyncFolder();
    }
    close();
}

void SelectiveSyncDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    emit sigBlockSystemTrayMenu();
}

// Apply and Cancel both leave through close(), which sends this event and so releases the tray
// menu that showEvent blocked.
void SelectiveSyncDialog::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    emit sigUnblockSystemTrayMenu();
}
