#pragma once

#include <QWidget>

class QLabel;
class QVBoxLayout;

// The label of one tab above a tab panel's or the settings' pages.
class TabWidget : public QWidget {
    Q_OBJECT
public:
    // Only the first tab of a row draws its left border.
    TabWidget(const QString& string, QWidget* parent, bool needLeftBorder);

    void setTextFont(const QFont& font);
    void setTextColor(const QString& color_str);
    void handleSelected();
    void handleUnSelected();

    QLabel* textLabel() const { return text_label; }

private:
    // The left border's part of the text label's style sheet.
    QString leftBorder() const;

    const bool m_need_left_border;
    QLabel* const text_label;
    QLabel* const padding_label;
    QVBoxLayout* const layout;
};
