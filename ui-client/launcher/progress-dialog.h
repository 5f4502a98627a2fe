#pragma once

#include <QProgressDialog>

// The launcher's window while an upgrade runs: 400 px wide, no cancel
// button, 0 to 100, titled with the application's name.
class ProcessingProgressDialog : public QProgressDialog {
    Q_OBJECT

public:
    ProcessingProgressDialog();
};
