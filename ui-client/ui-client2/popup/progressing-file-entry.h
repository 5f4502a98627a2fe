#pragma once

#include <QString>
#include <QWidget>

#include "include/file-action.h"

class QLabel;
class QProgressBar;

// A row of the popup's in-transfer table: a download or upload icon, the
// file's name, a thin progress bar and the rate. The full path is the row's
// identity. Main thread only.
class ProgressingFileEntry : public QWidget {
public:
    // name's last component is what the row shows, as plain text.
    ProgressingFileEntry(DriftvaleClient::FileAction action, const QString& name, const QString& full_name,
                         QWidget* parent = nullptr);

    // progress in per cent, 0 while the transfer prepares (the bar then
    // keeps its value); rate in bytes per second.
    void setProgress(qint64 progress, double rate);
    QString fullPath() const { return m_full_path; }

private:
    QLabel* m_action_icon;
    QLabel* m_speed;
    QLabel* m_file_name;
    QProgressBar* m_progress_bar;
    QString m_full_path;
};
