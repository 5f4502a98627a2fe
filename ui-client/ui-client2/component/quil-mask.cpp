/*
 * Puts a widget inside a tinted frame the size of its window. The caller gets back only the
 * widget; the frame watches it through an event filter to show and hide along with it, and through
 * childEvent to delete itself when the widget is moved away or destroyed.
 */
#include "ui-client/ui-client2/component/quil-mask.h"

#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/internal/quil-mask-private.h"

namespace {

const char kLog[] = "ui_component";
const int kCoverAlpha = 20;

} // namespace

QWidget* QuilMask::createMask(QWidget* child, QWidget* parent)
{
    if (!child)
        return nullptr;
    if (!parent)
        parent = child->parentWidget();
    if (!parent)
        return nullptr;
    LOG_DEBUG(kLog, "QuilMask is constructed");
    // Owned by parent, and deleted by itself once child leaves it.
    new QuilMask(child, parent);
    return child;
}

QuilMask::QuilMask(QWidget* child, QWidget* parent) : QFrame(parent), d(std::make_unique<QuilMaskPrivate>())
{
    d->pub_ptr = this;
    setVisible(false);
    QPalette cover = palette();
    cover.setColor(QPalette::Window, QColor(0, 0, 0, kCoverAlpha));
    setPalette(cover);
    setAutoFillBackground(true);
    auto* box = new QHBoxLayout(this);
    // Moves child from its old parent into the mask, which owns it from here on.
    box->addWidget(child);
    d->inner_widget = child;
    setFixedSize(window()->size());
    child->installEventFilter(this);
}

QuilMask::~QuilMask()
{
    LOG_DEBUG(kLog, "QuilMask is desctructed");
}

bool QuilMask::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == d->inner_widget) {
        // Qt sends ShowToParent even while the parent is hidden. A plain Show would not come, as
        // child cannot become visible before the mask is.
        if (event->type() == QEvent::ShowToParent)
            show();
        else if (event->type() == QEvent::HideToParent)
            hide();
    }
    return QFrame::eventFilter(watched, event);
}

void QuilMask::childEvent(QChildEvent* event)
{
    if (event->removed() && event->child() == d->inner_widget) {
        d->inner_widget = nullptr;
        // The child may be in the middle of its own reparenting or destruction, so the mask is
        // deleted later rather than under it.
        deleteLater();
    }
    QFrame::childEvent(event);
}
