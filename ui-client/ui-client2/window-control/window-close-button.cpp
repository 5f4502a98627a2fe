/*
 * Resolves a widget to the native id of its top-level window, which winId creates if needed, for
 * the X11 function.
 */
#include "ui-client/ui-client2/window-control/window-close-button.h"

#include <QWidget>

void SHAPISetCloseButtonOfWindowEnable(QWidget* window, bool on, void** cached_state)
{
    if (!window || !window->window())
        return;
    const WId id = window->window()->winId();
    if (id == 0)
        return;
    SetCloseButtonOfX11WindowEnable(static_cast<unsigned long>(id), on, cached_state);
}
