#pragma once

#include <QString>

// What a task row shows for a task's four status codes: the session status
// and error (SessionObj) and its connection's status and error
// (ConnectionObj). A connection error comes first, then the task's own
// error, then a paused or connecting connection, then the task's status.

// The number of the row's status image (DPIinfo).
int statCode2ImageType(int session_status, int session_err, int connection_status, int connection_err);
// The row's status or error text; codes without a text of their own are
// named with their number.
QString statCode2String(int session_status, int session_err, int connection_status, int connection_err);
