#pragma once

class QuilMask;
class QWidget;

struct QuilMaskPrivate {
    QuilMask* pub_ptr = nullptr;
    // The held widget, until it leaves the mask.
    QWidget* inner_widget = nullptr;
};
