#pragma once

#include <QFrame>

class QuilIconButton;
class TutorialPanel;

// The translucent layer over the control centre that holds the tutorial's
// card; closing it stores whether it shows again.
class DriftvaleTutorial : public QFrame {
    Q_OBJECT
public:
    explicit DriftvaleTutorial(QWidget* parent);

    void setTransparent(const QColor& color);
    TutorialPanel* panel() const { return m_tutorials; }

public slots:
    // Hides the layer and stores the choice on the thread pool, unwaited.
    void hideTutorial();

private:
    TutorialPanel* m_tutorials;
    QuilIconButton* m_close_btn;
};
