/*
 * Replaces the clipboard's text through Qt and returns 0 unconditionally.
 */
#include "ui-client/ui-client2/downloads/clipboard-manager.h"

#include <QClipboard>
#include <QGuiApplication>

int ClipboardManager::SetText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    return 0;
}
