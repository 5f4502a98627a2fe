#pragma once

#include <QMessageBox>

#include <memory>

#include "ui-client/ui-client2/component/quil-sheet.h"

class QAbstractButton;
class QPushButton;
struct QuilMessageSheetPrivate;

// A message shown as a sheet inside its window, modal by its own means:
// exec() runs a loop of its own, takes the window's close button away and
// turns the window's keys into the sheet's buttons. Put it under a
// QuilMask, exec() it, read the result, delete it.
//
// The texts are rich text: a caller that puts a name from outside into
// one escapes it first (QString::toHtmlEscaped).
class QuilMessageSheet : public QuilSheet {
    Q_OBJECT
public:
    enum MessageType {
        // The application's image, no buttons: ended from outside by hide().
        Processing = 0,
        // Information icon and OK.
        Informing = 1,
        // Warning icon and OK.
        Warning = 2,
        // Question icon, OK and Cancel.
        Confirming = 3,
    };

    QuilMessageSheet(MessageType type, QWidget* parent);
    QuilMessageSheet(MessageType type, const QString& text, QWidget* parent);
    ~QuilMessageSheet() override;

    void setText(const QString& text);
    // An empty text removes the second text.
    void setInformativeText(const QString& text);
    // OK is QMessageBox::Ok, Cancel QMessageBox::Discard; null for a button
    // the sheet lacks.
    QAbstractButton* button(QMessageBox::StandardButton which) const;
    void setDefaultButton(QPushButton* which);

    // QMessageBox::Ok (1024) after OK, QMessageBox::Discard (8388608) after
    // Cancel, 0 when the sheet was hidden or quit or the application quits
    // (then at once, and hidden), done's value otherwise; -1 at once while
    // a loop of this sheet already runs.
    int exec();

signals:
    void finished(int ret);

public slots:
    void done(int ret);
    void quit();
    void buttonClick(QAbstractButton* which);

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    void endLoop(int ret);

    const std::unique_ptr<QuilMessageSheetPrivate> d;
};
