/*
 * Shows the sync state in the tray popup: a status button, two text lines and a button that opens
 * the sync folder. The set methods write the second line and pass the new status to updateStatus,
 * which also receives mouse changes from eventFilter and draws either the normal or the hover
 * look. Under the mouse the button and first line offer pause or resume, and only that look
 * connects a click to an action. The refresh methods read connections and sessions from SystemDB;
 * a new server name becomes visible with the next set call that uses it.
 */
#include "ui-client/ui-client2/popup/main-status-widget.h"

#include <QAction>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <list>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/quil-file-action.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/component/quil-scrolling-text.h"
#include "ui-client/ui-client2/popup/file-entry-texts.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const char kLog[] = "default_component";

struct Look {
    int image;
    int text;
};

Look NormalLook(MainStatusWidget::Status status)
{
    // There is no default label, so a compiler can warn about a status added later; a value not
    // listed ends in the up-to-date look.
    switch (status) {
    case MainStatusWidget::ST_SYNCING:
        return {103, StrTable::try_syncing};
    case MainStatusWidget::ST_PAUSED:
        return {99, StrTable::tray_status_paused};
    case MainStatusWidget::ST_CONNECTING:
        return {104, StrTable::msg_linking};
    case MainStatusWidget::ST_ERROR:
        return {98, StrTable::status_desc_abnormal_short};
    case MainStatusWidget::ST_UP_TO_DATE:
        break;
    }
    return {97, StrTable::tray_uptodate};
}

// The last component of a folder's path, or the whole path for the root;
// an ampersand stays an ampersand in a menu.
QString MenuTextOf(const QString& folder)
{
    // "/home/u/A&B" gives "A&&B", which a menu draws as "A&B"; a single & would mark a shortcut
    // key. The root's last section is empty, hence the whole path.
    const QString last = folder.section(QLatin1Char('/'), -1);
    QString text = last.isEmpty() ? folder : last;
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

MainStatusWidget::MainStatusWidget(QWidget* parent)
    : QWidget(parent),
      m_master_status(new QuilScrollingText(StrTable::LoadStr(StrTable::tray_uptodate), this)),
      m_slave_status(new QLabel(this)), m_edit_connection(new QLabel(this)),
      m_status_pause_resume_button(new QuilIconButton(97)), m_sync_folder_menu_button(new QuilIconButton(89)),
      m_sync_folder_open_button(new QuilIconButton(89)),
      m_folder_open_action(new QuilFileAction(QuilFileAction::FO_OPEN_FILE, this)),
      m_sync_folder_menu(new QMenu(this)), m_sync_folder_buttons(new QStackedWidget(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(style::Scaled(10));
    layout->setContentsMargins(style::Scaled(12), 0, style::Scaled(12), 0);

    m_status_pause_resume_button->setParent(this);
    m_status_pause_resume_button->setCursor(Qt::PointingHandCursor);
    // The button carries an icon alone, so screen readers need a name; it follows the first line
    // at each change of look.
    m_status_pause_resume_button->setAccessibleName(m_master_status->text());
    layout->addWidget(m_status_pause_resume_button, 0, Qt::AlignLeft);

    auto* texts = new QVBoxLayout;
    texts->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    texts->setSpacing(0);
    m_master_status->setFixedSize(style::Scaled(210), style::Scaled(30));
    m_master_status->setSpeed(40);
    texts->addWidget(m_master_status, 0, Qt::AlignVCenter | Qt::AlignLeft);
    texts->addSpacing(style::Scaled(4));
    // The second line shows server names and error texts from outside.
    m_slave_status->setTextFormat(Qt::PlainText);
    m_slave_status->setObjectName("SLAVE");
    texts->addWidget(m_slave_status);
    // The href is never opened: a link is needed only so that the label emits linkActivated, which
    // setEditConnectionAction connects. The string is escaped because this label shows rich text.
    m_edit_connection->setText("<a style=\"color:#0086E6; text-decoration:none;\" href=\"dummy\">" +
                               StrTable::LoadStr(StrTable::btn_edit_connection).toHtmlEscaped() + "</a>");
    m_edit_connection->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_edit_connection->setOpenExternalLinks(false);
    m_edit_connection->setObjectName("LINK");
    m_edit_connection->hide();
    texts->addWidget(m_edit_connection);
    layout->addLayout(texts, 25);

    const QString open_dir = StrTable::LoadStr(StrTable::tray_opendir);
    for (QuilIconButton* button : {m_sync_folder_open_button, m_sync_folder_menu_button}) {
        button->setHoverIcon(90);
        button->setToolTip(open_dir);
    }
    m_sync_folder_menu_button->setMenu(m_sync_folder_menu);
    m_sync_folder_menu_button->setStyleSheet(style::ScaledSheet(14));
    m_sync_folder_menu->setStyleSheet(style::ScaledSheet(20));
    connect(m_sync_folder_open_button, &QuilIconButton::clicked, m_folder_open_action, &QAction::trigger);
    m_sync_folder_buttons->addWidget(m_sync_folder_open_button);
    m_sync_folder_buttons->addWidget(m_sync_folder_menu_button);
    m_sync_folder_buttons->setFixedSize(style::Scaled(24), style::Scaled(24));
    layout->addWidget(m_sync_folder_buttons, 0, Qt::AlignHCenter | Qt::AlignRight);

    setObjectName("TrayStatus");
    setStyleSheet(style::ScaledSheet(32));
    setFixedHeight(style::Scaled(86));

    // All three children are watched, as enter and leave events go to the child under the mouse.
    // The second line is watched for resizing too.
    m_status_pause_resume_button->installEventFilter(this);
    m_master_status->installEventFilter(this);
    m_slave_status->installEventFilter(this);
}

void MainStatusWidget::setSecondLine(const QString& text)
{
    // Without this, a later resize of the label would bring back the syncing text of an earlier
    // status.
    m_elided_text.clear();
    m_slave_status->setToolTip(QString());
    m_slave_status->setText(text);
}

void MainStatusWidget::setUpToDate()
{
    // The line is set apart from updateStatus, which returns early when the status is unchanged;
    // the text must be renewed even then.
    setSecondLine(m_server_name);
    updateStatus(ST_UP_TO_DATE, m_mouse_state);
}

void MainStatusWidget::setSyncing(int count, double total_rate)
{
    QString text = StrTable::LoadStr(StrTable::tray_syncing_file_cnt).arg(count);
    // A rate of 2,500,000 bytes per second adds " (2.50 MB/s)"; at 1 byte per second or less no
    // rate is shown.
    if (total_rate > 1.0)
        text += " (" + RateText(total_rate) + ")";
    m_elided_text = text;
    elideSecondLine();
    updateStatus(ST_SYNCING, m_mouse_state);
}

void MainStatusWidget::elideSecondLine()
{
    const QFontMetrics metrics(m_slave_status->font());
    const int width = m_slave_status->width();
    const bool cut = metrics.horizontalAdvance(m_elided_text) > width;
    m_slave_status->setToolTip(cut ? m_elided_text : QString());
    m_slave_status->setText(cut ? metrics.elidedText(m_elided_text, Qt::ElideRight, width) : m_elided_text);
}

void MainStatusWidget::setSyncing()
{
    setSecondLine(QString());
    updateStatus(ST_SYNCING, m_mouse_state);
}

void MainStatusWidget::setPause()
{
    setSecondLine(m_server_name);
    updateStatus(ST_PAUSED, m_mouse_state);
}

void MainStatusWidget::setConnecting()
{
    setSecondLine(m_server_name);
    updateStatus(ST_CONNECTING, m_mouse_state);
}

void MainStatusWidget::setError(const QString& detail)
{
    setSecondLine(detail);
    updateStatus(ST_ERROR, m_mouse_state);
}

void MainStatusWidget::setWarning()
{
    // Same look as setError; only the second line differs, with the server name in place of a
    // detail.
    setSecondLine(m_server_name);
    updateStatus(ST_ERROR, m_mouse_state);
}

void MainStatusWidget::refreshServerName()
{
    std::list<ConnectionEntry> list;
    if (SystemDB::getConnectionEntryList(list) != 0) {
        LOG_ERROR(kLog, "update server name failed. cannot get connection");
        return;
    }
    // With no connection or several there is no single name to show; the empty name also keeps
    // showEditConnection from showing the link. A failed read above leaves the previous name in
    // place.
    m_server_name =
        list.size() == 1 ? QString::fromUtf8(list.front().connection_info.server_name.c_str()) : QString();
}

void MainStatusWidget::refreshSyncFolder()
{
    std::list<SessionInfo> sessions;
    if (SystemDB::getUsedSession(sessions) != 0) {
        LOG_ERROR(kLog, "update sync folder menu, failed: cannot get session list\n");
        return;
    }
    // One session needs no choice, so the button opens its folder directly. None or several lead
    // to the menu, which is empty for none.
    if (sessions.size() == 1) {
        m_folder_open_action->setFullPath(QString::fromUtf8(sessions.front().sync_folder.c_str()));
        m_sync_folder_buttons->setCurrentWidget(m_sync_folder_open_button);
        return;
    }
    // clear also deletes the actions made last time, since the menu owns them.
    m_sync_folder_menu->clear();
    for (const SessionInfo& session : sessions) {
        const QString folder = QString::fromUtf8(session.sync_folder.c_str());
        auto* action = new QuilFileAction(folder, QuilFileAction::FO_OPEN_FILE, m_sync_folder_menu);
        action->setText(MenuTextOf(folder));
        action->setToolTip(folder);
        m_sync_folder_menu->addAction(action);
    }
    m_sync_folder_buttons->setCurrentWidget(m_sync_folder_menu_button);
}

void MainStatusWidget::setEditConnectionAction(QAction* action)
{
    // Each call adds a connection: calling it twice with one action would trigger that action
    // twice for one click.
    connect(m_edit_connection, &QLabel::linkActivated, action, &QAction::trigger);
}

void MainStatusWidget::showEditConnection()
{
    if (!m_server_name.isEmpty())
        m_edit_connection->show();
}

void MainStatusWidget::hideEditConnection()
{
    m_edit_connection->hide();
}

void MainStatusWidget::updateStatus(Status status, MouseState mouse_state)
{
    if (status == m_status && mouse_state == m_mouse_state)
        return;
    // Both actions are cut off first, so at most one answers a click and connections do not pile
    // up over repeated hovering. The signal pair must match the one connected in showHoverLook.
    for (QAction* action : {m_pause_action, m_resume_action}) {
        if (action != nullptr)
            disconnect(m_status_pause_resume_button, &QuilIconButton::clicked, action, &QAction::triggered);
    }
    m_status = status;
    m_mouse_state = mouse_state;
    // A status change under the mouse redraws the hover look: going from syncing to paused with
    // the mouse inside turns the offer from pause to resume at once.
    if (mouse_state == MS_MOUSE_IN)
        showHoverLook();
    else
        showNormalLook();
}

void MainStatusWidget::showNormalLook()
{
    const Look look = NormalLook(m_status);
    m_status_pause_resume_button->setAllIcon(look.image);
    const QString text = StrTable::LoadStr(look.text);
    m_master_status->setText(text);
    m_status_pause_resume_button->setAccessibleName(text);
}

// Call it only after updateStatus has disconnected the actions; twice in a row would run the
// action twice per click.
void MainStatusWidget::showHoverLook()
{
    const bool paused = m_status == ST_PAUSED;
    m_status_pause_resume_button->setAllIcon(paused ? 101 : 99);
    m_status_pause_resume_button->setPressIcon(paused ? 102 : 100);
    const QString text = StrTable::LoadStr(paused ? StrTable::tray_resume : StrTable::tray_pause);
    m_master_status->setText(text);
    m_status_pause_resume_button->setAccessibleName(text);
    // An action that is not set is null, and a click then does nothing.
    if (QAction* action = paused ? m_resume_action : m_pause_action)
        connect(m_status_pause_resume_button, &QuilIconButton::clicked, action, &QAction::triggered);
}

bool MainStatusWidget::eventFilter(QObject* object, QEvent* event)
{
    const bool watched =
        object == m_status_pause_resume_button || object == m_master_status || object == m_slave_status;
    if (watched && event->type() == QEvent::Enter)
        updateStatus(m_status, MS_MOUSE_IN);
    else if (watched && event->type() == QEvent::Leave)
        updateStatus(m_status, MS_MOUSE_OUT);
    // The line is often set before the popup is laid out: cut it again at
    // the width it gets.
    else if (object == m_slave_status && event->type() == QEvent::Resize && !m_elided_text.isEmpty())
        elideSecondLine();
    return QWidget::eventFilter(object, event);
}

void MainStatusWidget::showEvent(QShowEvent* event)
{
    // Draws directly, because updateStatus skips a status equal to the stored one and would draw
    // nothing.
    showNormalLook();
    QWidget::showEvent(event);
}
