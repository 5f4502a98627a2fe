#pragma once

#include <QPointer>

#include "ui-client/ui-client2/component/quil-message-sheet.h"

class QDialogButtonBox;
class QEventLoop;
class QLabel;

struct QuilMessageSheetPrivate {
    QuilMessageSheet* pub_ptr = nullptr;
    // Children of the sheet, which owns them.
    QLabel* text_label = nullptr;
    QPointer<QLabel> informative_label;
    QLabel* icon_label = nullptr;
    QuilMessageSheet::MessageType message_type = QuilMessageSheet::Processing;
    QDialogButtonBox* button_box = nullptr;
    // The loop exec() runs, until the sheet ends.
    QEventLoop* event_loop = nullptr;
    // The window-manager hints of the window while its close button is
    // taken away, and the native window they belong to.
    void* cached_data = nullptr;
    unsigned long window_id = 0;
};
