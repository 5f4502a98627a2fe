#pragma once

#include <chrono>

#include <QProcess>
#include <QString>

// The process-level steps of driftvale-ui's start (main.cpp): its folders
// and pid file, the stale daemons of an earlier run, the relay connect
// daemon and the backup of data an upgrade could not read. Every path is
// under the install root (GetInstallRoot) and rebuilt at each call. Logs
// go to "ui_mgr_debug". Main thread only.

// ROOT + "/" + relative, cleaned.
QString InstallPath(const QString& relative);

// data, data/db, log, data/tmp and data/config, in this order, made 0700,
// and those already there tightened to 0700: they hold the session tokens.
void PrepareDataFolders();
// The system temporary folder's "quil-dfvl-<uid>".
QString UserTempFolder();

// The process a pid file names: a positive decimal pid_t on its first line,
// else 0 (text, 0, negative, out of range, no file).
long long ReadPidFile(const QString& path);
// Ends the process a pid file names when it runs program (a real path):
// SIGTERM, then a wait of at most wait for it to end. 1 when one was
// signalled and ended, 0 when none of ours runs, -1 when it outlived wait.
// A pid of another program, or of another user, is never signalled.
int TerminateOldProcess(const QString& pid_file, const QString& program, std::chrono::milliseconds wait);
// The daemon ("daemon.pid") and the relay connect daemon
// ("driftvale-connect.pid") of an earlier run, each given kOldProcessWait.
constexpr std::chrono::milliseconds kOldProcessWait{10000};
void terminateOldDaemon();
void terminateOldPunchDaemon();

// "ui.pid": pid="<pid>" and a newline, written whole through a temporary
// file; 0 or -1.
int setPIDFile(long long pid);
void removePIDFile();

// Starts Driftvale.app/bin/driftvale-connect in process, in the install
// root: 0, or -1 when the program is missing.
int InitPunchDaemon(QProcess& process);

// Moves data/db/sys.sqlite and data/session aside (".broken"), replacing
// older backups: 0. On any failure what was already moved is put back and
// nothing is deleted: -1 (the caller tells the user).
int bkp_broken_data();
