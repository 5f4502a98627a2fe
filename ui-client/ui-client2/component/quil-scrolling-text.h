#pragma once

#include <QScrollArea>

class QLabel;
class QPropertyAnimation;

// A one-line text that scrolls sideways without end when it is wider than
// its place. Plain text: it shows names from outside as they are.
class QuilScrollingText : public QScrollArea {
    Q_OBJECT
public:
    explicit QuilScrollingText(QWidget* parent = nullptr);
    QuilScrollingText(const QString& text, QWidget* parent);

    void setText(const QString& text);
    // What the label shows: the running text while the text scrolls.
    QString text() const;
    void clear();
    // Pixels per second; a running scroll restarts at the new speed. A
    // speed of zero or less is refused and the old one kept.
    void setSpeed(int pixels_per_second);
    int speed() const { return m_speed; }

    QPropertyAnimation* animation() const { return m_animation; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The loop's length for the label's text at the current speed.
    int duration() const;

    // The text as given, measured again when the label's font changes.
    QString m_text;
    QLabel* const m_label;
    QPropertyAnimation* const m_animation;
    int m_speed;
};
