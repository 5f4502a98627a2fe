#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include "include/system-db-data.h"
#include "ui-client/ui-client2/selective_sync/share-page-policy.h"

class ControlCenterDialog;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class SelectiveSyncDialog;

// One row of the sync task page: the task's status image, the server's
// shared folder and the local folder as a link, which gives way to the
// status text while the task or its connection has an error. The row
// refreshes itself on every status change the control centre relays for its
// own task, and opens the task's sync rules when the control centre's button
// names it.
class SessionWidget : public QWidget, public SharePagePolicy {
    Q_OBJECT

public:
    SessionWidget(ControlCenterDialog* parent, quint64 conn_id, quint64 sess_id);
    ~SessionWidget() override;

    // The row's own copy of the task record, refreshed at every status
    // change of the task.
    const SessionInfo& getSessInfo() const { return m_sess_info; }
    // The look of the rows' labels, unscaled: their block sets it once for
    // all its rows, as a sheet per label costs each row its own parse.
    static QString styleSheet();
    // The share's name as the row shows it.
    QString shownName() const;
    // The text of the local folder label, for the tests and the gallery.
    QString localText() const;
    QString statusToolTip() const;

    uint64_t getSessionRowId() override;
    ustring getSyncfolder() override;
    int checkDir(QString path) override;

    // A rich-text link showing show_text; both texts are escaped, so that a
    // folder's name is never read as markup.
    static QString getOpenFolderLink(const QString& open_path, const QString& show_text);
    // The reconnecting text as it is, any other error in red; escaped.
    static QString getError2FormatMessage(const QString& show_text, bool is_connecting);

signals:
    // The row shows its task's status anew.
    void sigShown();

public slots:
    void slotSettingButtonClicked_StartFromControlCenter(quint64 sess_id);
    void slotUpdateSessionStatus_StartFromControlCenter(quint64 sess_id);
    void slotLocalSyncFolderActivated_StartFromSessionWidget();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void initialize();
    void showServerFolderName();
    void elideLocalFolderPath();
    void showSelectiveSyncDialog();
    // The task's local folder without its closing "/".
    QString localPath() const;

    ControlCenterDialog* const m_control_center;
    const quint64 m_conn_id;
    SessionInfo m_sess_info;
    QHBoxLayout* m_entry_h_layout;
    QVBoxLayout* m_sync_folder_v_layout;
    QLabel* m_server_sync_folder;
    QLabel* m_local_sync_folder;
    QLabel* m_status_img;
    // The image the status label shows.
    int m_status_image = -1;
    // The row has had its first resize: the folder label's room is known.
    bool m_laid_out = false;
    // The link waits to be fitted to the width the row is shown at.
    bool m_fit_pending = false;
    // The folder label holds the status text of an error, not the link.
    bool m_shows_error = false;
    // The open sync rules, closed when the row goes while they run.
    QPointer<SelectiveSyncDialog> m_selective_dialog;
};
