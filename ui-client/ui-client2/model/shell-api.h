#pragma once

#include <QString>

#include "ustring/ustring.h"

// The desktop client's layer over the Linux desktop: start at login, the
// file-manager extension's emblems, the computer's name, real paths and
// folder icons. No state is kept between calls: safe from any thread.

// Replaces path by its canonical absolute path (links, "." and ".."
// resolved): 0, or -1 with path unchanged when it cannot be resolved.
int SHAPIGetRealPath(ustring& path);
// Folders keep the file manager's own icon on this desktop: nothing to do.
void SHAPIChangeFolderIcon(const QString& folder);

// Asks the file-manager extension to redraw every emblem it shows
// ({"command": "refresh_file_browser"} on its socket in the user's home
// folder); no reply, a failure is logged only.
void SHAPIRefreshIconOverlay();

// Start at login: a link "quillmar-driftvale-autostart.desktop" in
// ~/.config/autostart (HOME, as the desktop reads it) to the desktop file
// the system-wide package installs. Nothing is done without that file; an
// existing entry of that name is left as it is.
void SHAPILinkStartUp();
// Removes the link; none is no error.
void SHAPIUnlinkStartUp();
// The folder of the system-wide package ("/opt/Quillmar/Driftvale" unless
// set; tests set a temporary one), which holds the autostart source.
QString SHAPISystemWideFolder();
void SHAPISetSystemWideFolder(const QString& folder);

// The computer's host name, decoded as UTF-8: true; false with name empty
// when it cannot be read.
bool SHAPIGetComputerName(QString& name);
