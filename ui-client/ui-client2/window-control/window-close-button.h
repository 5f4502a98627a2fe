#pragma once

class QWidget;

// Gives or takes the close button of window's top-level window through its
// _MOTIF_WM_HINTS. Disabling saves the record in force in *cached_state
// (null at first; a second disable keeps the first record); enabling
// writes the saved record back and empties the slot, and without one
// changes nothing. For the Qt main thread.
void SHAPISetCloseButtonOfWindowEnable(QWidget* window, bool on, void** cached_state);

// The same for a native X window id, on a display connection of its own.
void SetCloseButtonOfX11WindowEnable(unsigned long window, bool on, void** cached_state);
