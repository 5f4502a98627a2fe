#pragma once

#include <QString>
#include <QStringList>

// Stand-ins for the calls of the parts that come later (the version
// browser's close, the tray's folder menu). Each records its call and logs
// it at INFO ("placeholder: <call>", component "ui_mgr_debug"), and goes
// when the real one lands.

// Every call recorded so far, oldest first ("<name> <arguments>").
QStringList PendingCalls();
void ClearPendingCalls();
// Records one call of a stand-in.
void RecordPendingCall(const QString& call);
