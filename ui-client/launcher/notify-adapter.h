#pragma once

#include <QObject>
#include <QString>

// Carries the extractor's progress to whoever draws it, so that the
// extractor holds no pointer to a widget. One instance per process, made
// on first use and belonging to the thread that first asks for it; a
// receiver in another thread than the caller gets the signals queued.
class Notify_Adapter : public QObject {
    Q_OBJECT

public:
    static Notify_Adapter* GetInstance();

    void UpdateProgress(int total, int current) { emit sigUpdateProgress(total, current); }
    void UpdateDialogText(const QString& text) { emit sigUpdateDialogText(text); }

signals:
    void sigUpdateProgress(int total, int current);
    void sigUpdateDialogText(QString text);

private:
    Notify_Adapter() = default;
};
