#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "protocol/pobject.h"
#include "ui-client/ui-client2/connection-obj.h"

// Stand-ins for the objects that come later (the wizard and the other
// windows, the tray, emblems, the message boxes). Each records its call
// and logs it at INFO ("placeholder: <call>", component "ui_mgr_debug"),
// and is deleted when the real one lands.

// Every call recorded so far, oldest first ("<name> <arguments>").
QStringList PendingCalls();
void ClearPendingCalls();

// The set-up wizard in its mode (0 first run, 1 new task, 2 relink).
void Wizard_show(int mode, unsigned long long conn_id);
// The kit's warning box.
void ShowWarningBox(const QString& title, const QString& text);
// The emblem extension's set-up: 0.
int InitIconOverlay();

// The upgrade failure box: what the user chose.
enum class UpgradeFailureChoice { Continue, Exit, Closed };
UpgradeFailureChoice ShowUpgradeFailureDialog();

// The daemon manager's handling of daemon errors and of connection errors,
// through the client error handler: 0.
int HandleDaemonError(const PObject& error_notify);
void HandleConnectionError(quint64 connection_id, ConnectionObj::ConnectionError error);

// The daemon manager's operations still to come (relink, reload and unlink
// of connections, the task changes of the control centre, permission
// changes, notices, the pause and resume pass) record their calls the same
// way; they are defined in pending-parts.cpp.
