#pragma once

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;

// One page of the tutorial: a title, a picture and its description bubbles.
class TutorialContent : public QWidget {
    Q_OBJECT
public:
    enum { BUBBLE_ANCHOR_LEFT = 0, BUBBLE_ANCHOR_TOP = 1, BUBBLE_ANCHOR_RIGHT = 2, BUBBLE_ANCHOR_BOTTOM = 3 };

    struct Bubble {
        QLabel* m_content;
        int m_width;
        int m_left;
        // For a bubble anchored at the bottom: the distance of its bottom
        // edge from the card's bottom, less one pixel.
        int m_top;
        int m_anchor;
    };

    TutorialContent(int titleID, int imgIdx, QWidget* parent);
    ~TutorialContent() override;

    void createBubble(int descID, int width, int left, int top, int anchor);
    const std::vector<std::unique_ptr<Bubble>>& bubbles() const { return m_desc_bubbles; }

protected:
    // Bubbles anchored at the bottom grow upwards with their text, which
    // is laid out only once the page is shown.
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title_label;
    QLabel* m_image_label;
    std::vector<std::unique_ptr<Bubble>> m_desc_bubbles;
};
