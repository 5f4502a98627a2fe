#include "ui-client/ui-client2/control-center/internal/session-widget.h"

#include <map>
#include <memory>

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/quil-file-action.h"
#include "ui-client/ui-client2/control-center/control-center-dialog.h"
#include "ui-client/ui-client2/control-center/control-center-internal.h"
#include "ui-client/ui-client2/control-center/internal/session-status.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/selective_sync/selective-sync-dialog.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

QString DisplayName(const SessionInfo& info)
{
    const QString share = QString::fromUtf8(info.share_name.c_str());
    return share == "home" ? QString("Driftvale (home)") : share;
}

// A line break after the first blank that has 50 characters before it.
QString Wrapped(QString text)
{
    return text.replace(QRegularExpression("(.{50}\\s)"), "\\1\n");
}

// The status images, read and scaled once: every row redraws its image
// at each status change of its task.
const QPixmap& StatusImage(int image_type)
{
    static std::map<int, QPixmap> images;
    const auto found = images.find(image_type);
    if (found != images.end())
        return found->second;
    return images[image_type] = DPIinfo::getInstance().getScaledPixmap(image_type);
}

// Sets a label's text only when it changes: a rich text is laid out anew at
// every set.
void ShowText(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

} // namespace

SessionWidget::SessionWidget(ControlCenterDialog* parent, quint64 conn_id, quint64 sess_id)
    : QWidget(parent), m_control_center(parent), m_conn_id(conn_id)
{
    BHManager::getInstance()->getSessionInfoBySessId(sess_id, m_sess_info);
    initialize();
}

SessionWidget::~SessionWidget()
{
    // The dialog's loop runs in a frame of this row: it ends, and the frame
    // sees the row gone.
    if (m_selective_dialog)
        m_selective_dialog->reject();
}

void SessionWidget::initialize()
{
    m_server_sync_folder = new QLabel(DisplayName(m_sess_info), this);
    m_local_sync_folder = new QLabel(this);
    m_local_sync_folder->setTextFormat(Qt::RichText);
    m_local_sync_folder->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_local_sync_folder->setOpenExternalLinks(false);
    m_local_sync_folder->setText(getOpenFolderLink(localPath(), localPath()));
    m_local_sync_folder->installEventFilter(this);

    m_server_sync_folder->setAlignment(Qt::AlignLeft);
    // Their look is the block's sheet (styleSheet()), set once for all rows.
    m_server_sync_folder->setObjectName("SERVERFOLDER");
    m_local_sync_folder->setObjectName("LOCALFOLDER");

    m_sync_folder_v_layout = new QVBoxLayout;
    m_sync_folder_v_layout->setSpacing(0);
    m_sync_folder_v_layout->setContentsMargins(0, 0, 0, 0);
    showServerFolderName();
    m_sync_folder_v_layout->addWidget(m_server_sync_folder);
    m_sync_folder_v_layout->addWidget(m_local_sync_folder);

    m_status_img = new QLabel(this);
    m_status_img->setPixmap(StatusImage(DPIinfo::STATUS_UPTODATE));
    m_status_image = DPIinfo::STATUS_UPTODATE;

    m_entry_h_layout = new QHBoxLayout(this);
    m_entry_h_layout->setAlignment(Qt::AlignLeft);
    m_entry_h_layout->addSpacing(style::Scaled(12));
    m_entry_h_layout->addWidget(m_status_img);
    m_entry_h_layout->addSpacing(style::Scaled(12));
    m_entry_h_layout->addLayout(m_sync_folder_v_layout);
    setFixedHeight(style::Scaled(kRowHeight));
    m_entry_h_layout->setSpacing(0);
    m_entry_h_layout->setContentsMargins(0, style::Scaled(7), 0, style::Scaled(7));
    setContentsMargins(0, 0, 0, 0);

    connect(m_control_center, &ControlCenterDialog::sigSettingButtonClicked_StartToSessionWidget, this,
            &SessionWidget::slotSettingButtonClicked_StartFromControlCenter);
    connect(m_control_center, &ControlCenterDialog::sigUpdateSessionStatus_StartToSessionWidget, this,
            &SessionWidget::slotUpdateSessionStatus_StartFromControlCenter);
    connect(m_local_sync_folder, &QLabel::linkActivated, this,
            &SessionWidget::slotLocalSyncFolderActivated_StartFromSessionWidget);
}

void SessionWidget::showServerFolderName()
{
    if (m_sess_info.isReadOnly()) {
        m_server_sync_folder->setText(DisplayName(m_sess_info) + " (" +
                                      StrTable::LoadStr(StrTable::download_only) + ")");
        m_server_sync_folder->setToolTip(Wrapped(StrTable::LoadStr(StrTable::read_only_tooltip)));
    } else {
        m_server_sync_folder->setText(DisplayName(m_sess_info));
        m_server_sync_folder->setToolTip(QString());
    }
}

QString SessionWidget::localPath() const
{
    QString path = QString::fromUtf8(m_sess_info.sync_folder.c_str());
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QString SessionWidget::styleSheet()
{
    return "QLabel#SERVERFOLDER { \n\tfont-size: 14px; \n\tfont-weight: bold; \n\tcolor: #505A64; \n}\n"
           "QLabel#LOCALFOLDER { \n\tfont-size: 12px; \n}\n";
}

QString SessionWidget::shownName() const
{
    return m_server_sync_folder->text();
}

QString SessionWidget::localText() const
{
    return m_local_sync_folder->text();
}

QString SessionWidget::statusToolTip() const
{
    return m_status_img->toolTip();
}

uint64_t SessionWidget::getSessionRowId()
{
    return m_sess_info.session_id;
}

ustring SessionWidget::getSyncfolder()
{
    return m_sess_info.sync_folder;
}

int SessionWidget::checkDir(QString /*path*/)
{
    return 0;
}

QString SessionWidget::getOpenFolderLink(const QString& open_path, const QString& show_text)
{
    const QString href = QUrl::fromLocalFile(open_path).toDisplayString() + "/";
    return "<a style=\"color:#0086E6; text-decoration:none; \" href=\"" + href.toHtmlEscaped() + "\">" +
           show_text.toHtmlEscaped() + "</a>";
}

QString SessionWidget::getError2FormatMessage(const QString& show_text, bool is_connecting)
{
    if (is_connecting)
        return show_text.toHtmlEscaped();
    return "<p style=\"color:#FF0000;\">" + show_text.toHtmlEscaped() + "</p>";
}

void SessionWidget::slotUpdateSessionStatus_StartFromControlCenter(quint64 sess_id)
{
    if (sess_id != m_sess_info.session_id)
        return;
    BHManager::getInstance()->getSessionInfoBySessId(sess_id, m_sess_info);
    showServerFolderName();

    int session_status = 0;
    int session_err = 0;
    int connection_status = 0;
    int connection_err = 0;
    // A task without a stored status shows what it showed before.
    if (SystemDB::getSessionStatusAndErr(sess_id, session_status, session_err, connection_status,
                                         connection_err) != 0)
        return;
    // What the daemon has not confirmed yet wins over what it stored.
    const PauseCache* wishes = PauseCache::getInstance();
    if (wishes->isConnectionPaused(m_conn_id)) {
        connection_status = ConnectionObj::CONN_STAT_PAUSE;
        connection_err = ConnectionObj::CONN_ERR_OK;
    } else if (wishes->isConnectionResume(m_conn_id)) {
        connection_status = ConnectionObj::CONN_STAT_CONNECTED;
        connection_err = ConnectionObj::CONN_ERR_OK;
    }
    if (wishes->isSessionPaused(sess_id)) {
        session_status = SessionObj::SESSION_STAT_PAUSE;
        session_err = connection_err = connection_status = 0;
    } else if (wishes->isSessionResume(sess_id)) {
        session_status = SessionObj::SESSION_STAT_UPTODATE;
        session_err = connection_err = connection_status = 0;
    }

    const QString text = statCode2String(session_status, session_err, connection_status, connection_err);
    m_shows_error = connection_err != 0 || session_err != 0;
    if (m_shows_error)
        ShowText(m_local_sync_folder,
                 getError2FormatMessage(text, connection_err == ConnectionObj::CONN_ERR_IO));
    else
        elideLocalFolderPath();
    const int image = statCode2ImageType(session_status, session_err, connection_status, connection_err);
    if (image != m_status_image) {
        m_status_img->setPixmap(StatusImage(image));
        m_status_image = image;
    }
    m_status_img->setToolTip(text);
    emit sigShown();
}

void SessionWidget::elideLocalFolderPath()
{
    m_fit_pending = false;
    const QString path = localPath();
    // Until the row has its width the label keeps the whole path: the row's
    // first resize fits it.
    if (!m_laid_out) {
        ShowText(m_local_sync_folder, getOpenFolderLink(path, path));
        return;
    }
    // The room the layout gives the label, whatever it shows now: an error
    // text or an earlier elision would otherwise narrow the path to its own
    // width.
    const int room = width() - m_local_sync_folder->x();
    const QString elided = QFontMetrics(m_local_sync_folder->font()).elidedText(path, Qt::ElideMiddle, room);
    ShowText(m_local_sync_folder, getOpenFolderLink(path, elided));
}

bool SessionWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_local_sync_folder) {
        // An error text gives way to the link under the pointer.
        if (event->type() == QEvent::Enter)
            elideLocalFolderPath();
        else if (event->type() == QEvent::Leave)
            slotUpdateSessionStatus_StartFromControlCenter(m_sess_info.session_id);
    }
    return QWidget::eventFilter(watched, event);
}

void SessionWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout has placed the labels for the new size by now.
    m_laid_out = true;
    // An error text stays, as the row's first layout would otherwise hide a
    // task's error at once.
    if (m_shows_error)
        return;
    if (isVisible()) {
        elideLocalFolderPath();
        return;
    }
    // A row being shown is first given the size it had while hidden, and the
    // page's list widens it to its own width right after: the link is fitted
    // then, or once the row shows at the latest, instead of to a width it
    // keeps for an instant.
    if (m_fit_pending)
        return;
    m_fit_pending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_fit_pending && !m_shows_error)
            elideLocalFolderPath();
    });
}

void SessionWidget::slotLocalSyncFolderActivated_StartFromSessionWidget()
{
    const QString path = localPath();
    const QFileInfo info(path);
    // The kit's action opens a folder and raises the file manager's window.
    QuilFileAction open(info.isFile() ? info.absolutePath() : path, QuilFileAction::FO_OPEN_FILE, nullptr);
    open.trigger();
}

void SessionWidget::slotSettingButtonClicked_StartFromControlCenter(quint64 sess_id)
{
    if (sess_id == m_sess_info.session_id)
        showSelectiveSyncDialog();
}

void SessionWidget::showSelectiveSyncDialog()
{
    const auto dialog = std::make_unique<SelectiveSyncDialog>(this, false);
    SelectiveSyncDialog* const rules = dialog.get();
    ControlCenterDialog* const centre = m_control_center;
    connect(rules, &SelectiveSyncDialog::sigGetSvrFolderList, centre,
            &ControlCenterDialog::sigGetSvrFolderList);
    connect(centre, &ControlCenterDialog::sigReturnSvrFolderList, rules,
            &SelectiveSyncDialog::renderFolderList);
    connect(rules, &SelectiveSyncDialog::sigReloadSession, centre,
            &ControlCenterDialog::sigReloadSession_StartToDaemonManager);
    connect(rules, &SelectiveSyncDialog::sigBlockUI, centre, &ControlCenterDialog::slotBlockControlCenterUI);
    connect(rules, &SelectiveSyncDialog::sigBlockSystemTrayMenu, centre,
            &ControlCenterDialog::sigBlockSystemTrayMenu_StartToTray);
    connect(rules, &SelectiveSyncDialog::sigUnblockSystemTrayMenu, centre,
            &ControlCenterDialog::sigUnblockSystemTrayMenu_StartToTray);
    connect(rules, &QDialog::rejected, centre, &ControlCenterDialog::sigUnblockSystemTrayMenu_StartToTray);
    if (rules->Initialize(false) < 0) {
        LOG_ERROR("default_component", "Failed to initialize selective sync dialog");
        return;
    }
    m_selective_dialog = rules;
    const QPointer<SessionWidget> self(this);
    rules->exec();
    if (self)
        m_selective_dialog = nullptr;
}
