#pragma once

#include <QFrame>

#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QStackedWidget;
class QVBoxLayout;
class QuilIconButton;

// The tutorial's white card: four pages, the arrows between them with a dot
// per page, "Don't show this again" and the link to the online tutorials.
class TutorialPanel : public QFrame {
    Q_OBJECT
public:
    explicit TutorialPanel(QWidget* parent);

    bool isDontShowAgain() const;
    int currentPage() const { return m_current_page; }

    // The knowledge base the link searches; by default the maker's.
    static QString knowledgeBaseAddress();
    static void setKnowledgeBaseAddress(const QString& address);
    // The link's target: the knowledge base searched for the product.
    static QString tutorialUrl();

public slots:
    void prevTutorial();
    void nextTutorial();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showPage(int page);

    QStackedWidget* m_content;
    QVBoxLayout* m_main_layout;
    QHBoxLayout* m_toolbar_layout;
    QCheckBox* m_showmsg_checkbox;
    QuilIconButton* m_prev_btn;
    QuilIconButton* m_next_btn;
    QLabel* m_tutorial_link;
    int m_current_page = 0;
    const int m_pages = 4;
    std::vector<QLabel*> m_page_icons;
};
