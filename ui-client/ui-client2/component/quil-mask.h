#pragma once

#include <QFrame>

#include <memory>

struct QuilMaskPrivate;

// A translucent dark cover over a whole window, holding one widget (a
// message sheet, say). It shows and hides with that widget and goes when
// the widget leaves it, so its owner only ever handles the widget.
class QuilMask : public QFrame {
    Q_OBJECT
public:
    // Puts child under a new mask over parent (child's own parent when
    // parent is null) and returns child; null, with no mask made, for a null
    // child or when there is no parent. The mask stays hidden until child is
    // shown.
    static QWidget* createMask(QWidget* child, QWidget* parent = nullptr);

    ~QuilMask() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QuilMask(QWidget* child, QWidget* parent);
    Q_DISABLE_COPY(QuilMask)

    const std::unique_ptr<QuilMaskPrivate> d;
};
