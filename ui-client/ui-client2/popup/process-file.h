#pragma once

#include <QString>
#include <QtGlobal>

#include "include/file-action.h"

// One file in transfer, as the tray updater lists it on its thread and the
// popup shows it, one row each. It crosses threads by value.
struct ProcessFile {
    // The path as the transfer reports it: the row's identity, and its last
    // component is the name shown.
    QString path;
    // Not shown, but part of the identity.
    QString syncfolder;
    // FA_UPLOAD or FA_DOWNLOAD: the row's icon.
    DriftvaleClient::FileAction action = DriftvaleClient::FA_NONE;
    double rate = 0;     // bytes per second
    qint64 progress = 0; // per cent; 0 until the transfer starts

    // The same transfer: rate and progress are what changes while it runs.
    bool operator==(const ProcessFile& other) const
    {
        return path == other.path && syncfolder == other.syncfolder && action == other.action;
    }
    bool operator!=(const ProcessFile& other) const { return !(*this == other); }
};
