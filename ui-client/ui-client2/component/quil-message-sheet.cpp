/*
 * Lays out an icon, a text, an optional second text and buttons, and runs them as a modal sheet
 * within a window. exec() shows the sheet, disables the window's close button, filters the
 * window's events and runs a local event loop. A button, quit(), a hide or destruction ends that
 * loop through endLoop, which carries the result. event_loop is set only while a result is
 * awaited, and cached_data links the disabling of the close button with its enabling. Each change
 * of text rebuilds the grid through relayout.
 */
#include "ui-client/ui-client2/component/quil-message-sheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>

#include "ui-client/ui-client2/component/internal/quil-message-sheet-private.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/window-control/window-close-button.h"

namespace {

// The buttons' style sheets leave this much room beside each button.
const double kButtonSpacing = 4;
const int kProcessingTextWidth = 290;
const int kTextWidth = 330;
const int kMinimumWidth = 400;
const int kIconGap = 7;
const int kTextGap = 15;
const int kInformativeGap = 7;

QPixmap TypeIcon(QuilMessageSheet::MessageType type, const QStyle* style)
{
    if (type == QuilMessageSheet::Processing)
        return DPIinfo::getInstance().getScaledPixmap(DPIinfo::APP_IMG);
    // The question icon is the starting value and remains for Confirming.
    QStyle::StandardPixmap which = QStyle::SP_MessageBoxQuestion;
    if (type == QuilMessageSheet::Informing)
        which = QStyle::SP_MessageBoxInformation;
    else if (type == QuilMessageSheet::Warning)
        which = QStyle::SP_MessageBoxWarning;
    const int side = style->pixelMetric(QStyle::PM_MessageBoxIconSize);
    const QPixmap icon = style->standardIcon(which).pixmap(side, side);
    // A 32 by 32 icon at a factor of 1.5 comes out as 48 by 48.
    const QSize scaled(qRound(icon.width() * style::Factor()), qRound(icon.height() * style::Factor()));
    return icon.scaled(scaled, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QuilMessageSheet::QuilMessageSheet(MessageType type, QWidget* parent)
    : QuilSheet(parent), d(std::make_unique<QuilMessageSheetPrivate>())
{
    d->pub_ptr = this;
    d->message_type = type;
    // An explicit hide, so that showing the parent does not bring the sheet up with it; exec()
    // does that.
    setVisible(false);

    d->icon_label = new QLabel(this);
    d->icon_label->setPixmap(TypeIcon(type, style()));
    d->text_label = new QLabel(this);
    d->text_label->setTextFormat(Qt::RichText);
    d->text_label->setWordWrap(true);

    d->button_box = new QDialogButtonBox(this);
    // A processing sheet has no button and no key that ends it; it stays until code ends it, by
    // quit() or a hide for example.
    if (type != Processing) {
        QPushButton* ok = d->button_box->addButton(QDialogButtonBox::Ok);
        ok->setText(StrTable::LoadStr(StrTable::btn_ok));
        // Buttons never take the focus; eventFilter turns key presses into clicks on them instead.
        ok->setFocusPolicy(Qt::NoFocus);
        ok->setDefault(true);
        ok->setStyleSheet(style::SpacedSheet(DPIinfo::APPLY_BUTTON, kButtonSpacing));
    }
    if (type == Confirming) {
        // Cancel is the box's Discard button. Escape looks it up under that name, and exec()
        // returns that value for it, as distinct from the 0 of quit() or a hide.
        QPushButton* cancel = d->button_box->addButton(QDialogButtonBox::Discard);
        cancel->setText(StrTable::LoadStr(StrTable::btn_cancel));
        cancel->setFocusPolicy(Qt::NoFocus);
        cancel->setStyleSheet(style::SpacedSheet(DPIinfo::CANCEL_BUTTON, kButtonSpacing));
    }
    setStyleSheet(style::ScaledSheet(
        type == Processing
            ? QStringLiteral(
                  "QWidget { background-color: transparent; vertical-align: middle;  font-size: 12px; "
                  "color: #505a64;}")
            : QStringLiteral(
                  "QWidget { background-color: transparent;  font-size: 12px; color: #505a64; }")));
    connect(d->button_box, &QDialogButtonBox::clicked, this, &QuilMessageSheet::buttonClick);
    relayout();
}

QuilMessageSheet::QuilMessageSheet(MessageType type, const QString& text, QWidget* parent)
    : QuilMessageSheet(type, parent)
{
    setText(text);
}

// Repeats the work of hideEvent, because once this destructor has run, a hide by the base classes
// no longer reaches this class's override.
QuilMessageSheet::~QuilMessageSheet()
{
    // Destroyed while up, perhaps with its window: exec() returns 0, and the
    // hints go back by the native window's id, as the widget may be half
    // gone.
    endLoop(0);
    if (d->cached_data)
        SetCloseButtonOfX11WindowEnable(d->window_id, true, &d->cached_data);
}

void QuilMessageSheet::relayout()
{
    // A widget takes a new layout only after the old one is gone. Deleting it frees the spacers
    // but not the labels and the button box, which are the sheet's children.
    delete layout();
    auto* grid = new QGridLayout;
    const bool has_icon = !d->icon_label->pixmap(Qt::ReturnByValue).isNull();
    // With an icon the columns are icon 0, gap 1 and text 2, and the lower rows span 3. Without
    // one they are gap 0 and text 1, and the rows span 2.
    int column = 0;
    if (has_icon)
        grid->addWidget(d->icon_label, 0, column++, 2, 1, Qt::AlignTop);
    d->icon_label->setVisible(has_icon);
    grid->addItem(new QSpacerItem(style::Scaled(has_icon ? kIconGap : kTextGap), style::Scaled(1),
                                  QSizePolicy::Fixed, QSizePolicy::Fixed),
                  0, column++, 2, 1);
    grid->addWidget(d->text_label, 0, column);
    grid->setColumnStretch(column, 1);
    if (d->informative_label) {
        const int gap = style::Scaled(kInformativeGap);
        d->informative_label->setContentsMargins(0, gap, 0, gap);
        grid->addWidget(d->informative_label, 1, column);
    }
    // This row shows nothing; its spacer keeps the sheet at least kMinimumWidth wide, scaled,
    // however short the text is.
    grid->addItem(new QSpacerItem(style::Scaled(kMinimumWidth), style::Scaled(1), QSizePolicy::Fixed,
                                  QSizePolicy::Fixed),
                  2, 0, 1, column + 1);
    if (!d->button_box->buttons().isEmpty())
        grid->addWidget(d->button_box, 3, 0, 1, column + 1);
    setLayout(grid);
    // With the width fixed, word wrapping decides the label's height, and adjustSize() below can
    // fit the sheet to it.
    d->text_label->setFixedWidth(
        style::Scaled(d->message_type == Processing ? kProcessingTextWidth : kTextWidth));
    d->text_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    updateGeometry();
    adjustSize();
}

void QuilMessageSheet::setText(const QString& text)
{
    // The text becomes the inside of a rich text paragraph, so markup in it takes effect.
    d->text_label->setText(
        style::ScaledSheet(QStringLiteral("<p style='line-height: 20px;'>%1</p>").arg(text)));
    relayout();
}

void QuilMessageSheet::setInformativeText(const QString& text)
{
    if (text.isEmpty()) {
        if (d->informative_label) {
            // The label lives on until the event loop deletes it, so it is hidden at once, and the
            // pointer is cleared before relayout could place it again.
            d->informative_label->hide();
            d->informative_label->deleteLater();
            d->informative_label = nullptr;
        }
        relayout();
        return;
    }
    if (!d->informative_label) {
        d->informative_label = new QLabel(this);
        d->informative_label->setTextInteractionFlags(static_cast<Qt::TextInteractionFlags>(
            style()->styleHint(QStyle::SH_MessageBox_TextInteractionFlags)));
        d->informative_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        d->informative_label->setOpenExternalLinks(true);
        d->informative_label->setWordWrap(true);
    }
    d->informative_label->setText(text);
    relayout();
}

// The two enums use the same numbers for the same buttons, which makes the cast valid. The result
// is null for a button the sheet lacks; eventFilter relies on that.
QAbstractButton* QuilMessageSheet::button(QMessageBox::StandardButton which) const
{
    return d->button_box->button(static_cast<QDialogButtonBox::StandardButton>(which));
}

void QuilMessageSheet::setDefaultButton(QPushButton* which)
{
    if (which)
        which->setDefault(true);
}

// Returns the clicked button's value, 0 when the sheet was ended otherwise, or -1 when it is
// already running, in which case the first call goes on waiting.
int QuilMessageSheet::exec()
{
    show();
    // Kept for the destructor, which may run when window() can no longer be asked.
    d->window_id = static_cast<unsigned long>(window()->winId());
    SHAPISetCloseButtonOfWindowEnable(this, false, &d->cached_data);
    window()->installEventFilter(this);
    setFocus();
    if (d->event_loop)
        return -1;
    // On the stack rather than a child of the sheet: the sheet may be
    // destroyed while its loop runs (with its window, say), and the loop
    // must outlive it to return. Nothing of a gone sheet is touched after.
    const QPointer<QuilMessageSheet> alive(this);
    QEventLoop loop;
    d->event_loop = &loop;
    const int ret = loop.exec(QEventLoop::DialogExec);
    // After a normal end endLoop has cleared event_loop, and ret is the value it passed on.
    // Another loop's address means that a slot has started the sheet again, and that run is left
    // alone.
    if (!alive || d->event_loop != &loop)
        return ret;
    // The application quits: its quit ends every loop that runs, and
    // refuses new ones, without a word to the sheet. The sheet ends as
    // hidden, a cancel to its caller, and lets its dead loop go.
    d->event_loop = nullptr;
    // event_loop is already null, so this only removes the filter, hides the sheet and emits
    // finished(0).
    done(0);
    return 0;
}

// The first result wins: clearing the pointer turns later calls into no-ops until the next exec().
void QuilMessageSheet::endLoop(int ret)
{
    if (!d->event_loop)
        return;
    d->event_loop->exit(ret);
    d->event_loop = nullptr;
}

void QuilMessageSheet::done(int ret)
{
    if (d->event_loop)
        QCoreApplication::removePostedEvents(this);
    // Has to precede hide(), whose hideEvent calls endLoop(0): in the other order a click on OK
    // would come back from exec() as 0.
    endLoop(ret);
    window()->removeEventFilter(this);
    hide();
    // Comes last, since a slot may delete the sheet. exec() has not returned yet at this point, as
    // exit() only tells the loop to stop.
    emit finished(ret);
}

void QuilMessageSheet::quit()
{
    done(0);
}

void QuilMessageSheet::buttonClick(QAbstractButton* which)
{
    done(d->button_box->standardButton(which));
}

// Serves done() and a hide from outside alike, such as that of the whole window. This is where the
// close button is enabled again, so done() has no step for it.
void QuilMessageSheet::hideEvent(QHideEvent* event)
{
    endLoop(0);
    SHAPISetCloseButtonOfWindowEnable(this, true, &d->cached_data);
    QuilSheet::hideEvent(event);
}

bool QuilMessageSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window())
        return QuilSheet::eventFilter(watched, event);
    // Refuses close requests that arrive by a way other than the disabled button.
    if (event->type() == QEvent::Close) {
        event->ignore();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QuilSheet::eventFilter(watched, event);
    QAbstractButton* target = nullptr;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Escape:
        target = button(QMessageBox::Discard);
        break;
    case Qt::Key_Enter:
    case Qt::Key_Return:
    case Qt::Key_Space:
        target = button(QMessageBox::Ok);
        break;
    default:
        break;
    }
    // Null when the key has no meaning here or the sheet lacks the button, such as Escape on an
    // informing sheet. The click runs done() and may delete the sheet, so nothing of it is used
    // afterwards.
    if (target)
        target->click();
    // Every key press that gets here is consumed, matched or not, so the window beneath does not
    // act on it.
    return true;
}
