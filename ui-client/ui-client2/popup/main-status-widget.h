#pragma once

#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QuilFileAction;
class QuilIconButton;
class QuilScrollingText;

// The status block at the top of the tray popup: a state icon that doubles
// as the pause/resume button, the state in large text with a second line
// below it, an "Edit connection" link on request, and a button that opens
// the sync folder (or a menu of them when there is not exactly one). The
// icon acts only while the pointer rests on it or the texts, and then shows
// what a click will do. Main thread only.
class MainStatusWidget : public QWidget {
public:
    enum Status { ST_UP_TO_DATE = 0, ST_SYNCING = 1, ST_PAUSED = 2, ST_CONNECTING = 3, ST_ERROR = 4 };
    enum MouseState { MS_MOUSE_OUT = 0, MS_MOUSE_IN = 1 };

    explicit MainStatusWidget(QWidget* parent = nullptr);

    // Each state call keeps the pointer state; the second line shows the
    // server name unless said otherwise.
    void setUpToDate();
    // The count of files with the summed rate in bytes per second, cut with
    // an ellipsis (and whole in the tooltip) when wider than the line.
    void setSyncing(int count, double total_rate);
    // An empty second line.
    void setSyncing();
    void setPause();
    void setConnecting();
    void setError(const QString& detail);
    void setWarning();

    void setServerName(const QString& name) { m_server_name = name; }
    // The server's name when exactly one connection is stored, else empty;
    // the second line follows at the next state call.
    void refreshServerName();
    void refreshSyncFolder();

    void setPauseAction(QAction* action) { m_pause_action = action; }
    void setResumeAction(QAction* action) { m_resume_action = action; }
    void setEditConnectionAction(QAction* action);
    // Only with a server name: the link edits that one connection.
    void showEditConnection();
    void hideEditConnection();

    void updateStatus(Status status, MouseState mouse_state);

    Status status() const { return m_status; }
    MouseState mouseState() const { return m_mouse_state; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showNormalLook();
    void showHoverLook();
    void setSecondLine(const QString& text);
    void elideSecondLine();

    QuilScrollingText* m_master_status;
    QLabel* m_slave_status;
    QLabel* m_edit_connection;
    QuilIconButton* m_status_pause_resume_button;
    QuilIconButton* m_sync_folder_menu_button;
    QuilIconButton* m_sync_folder_open_button;
    QuilFileAction* m_folder_open_action;
    QMenu* m_sync_folder_menu;
    Status m_status = ST_UP_TO_DATE;
    QString m_server_name;
    QAction* m_pause_action = nullptr;
    QAction* m_resume_action = nullptr;
    QStackedWidget* m_sync_folder_buttons;
    MouseState m_mouse_state = MS_MOUSE_OUT;
    // The whole count line while it shows, cut to the line's width.
    QString m_elided_text;
};
