#pragma once

#include <functional>
#include <string>

#include "ustring/ustring.h"

// Makes the file manager load the emblem extension of this client: checks
// the system-wide service description, points the per-user link
// ~/.Driftvale/Driftvale.app/icon-overlay/current at version "8", copies the
// emblem images into the user's icon theme and restarts the file manager
// when the link changed. A missing or unsuitable service removes the link.
// 0 when the extension is usable, else -1.
int InitIconOverlay();

// The real user's home folder from the password database; false when there
// is no entry. Tests put their own.
using HomeLookup = std::function<bool(std::string& home)>;
void SetIconOverlayHomeLookup(HomeLookup lookup);
// How long "nautilus -q" may take before start-up goes on (10 s).
void SetNautilusQuitLimit(int msec);

// Copies src to dest, folders whole; files dest has and src lacks stay.
// Links are not followed. 0 or -1.
int CopyTree(const ustring& src, const ustring& dest);
