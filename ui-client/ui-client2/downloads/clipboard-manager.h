#pragma once

#include <QString>

// The desktop's clipboard (the CLIPBOARD selection, not PRIMARY). Needs the
// GUI application of the Qt main thread.
class ClipboardManager {
public:
    ClipboardManager() = delete;

    // Puts text on the clipboard; 0.
    static int SetText(const QString& text);
};
