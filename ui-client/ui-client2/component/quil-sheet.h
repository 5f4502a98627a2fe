#pragma once

#include <QFrame>

// A white panel with a soft shadow, drawn inside the window that asks
// rather than as a window of its own.
class QuilSheet : public QFrame {
    Q_OBJECT
public:
    explicit QuilSheet(QWidget* parent);

    // widget alone, centred, in a new layout; the old layout goes.
    void setWidget(QWidget* widget);

    int shadowWidth() const { return shadow_width; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyMargins();

    // The shadow band: 22 pixels at 96 DPI.
    const int shadow_width;
};
