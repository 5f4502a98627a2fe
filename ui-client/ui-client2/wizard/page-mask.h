#pragma once

#include <QFrame>
#include <QString>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QuilButton;

// The white panel with a drop shadow that closes the wizard: the new
// folder as a link, a picture and one Done button.
class PageMaskPanel : public QFrame {
    Q_OBJECT

public:
    explicit PageMaskPanel(QWidget* parent);

    // link is rich text, its names already escaped.
    void setLocalSyncPath(const QString& link);

signals:
    void buttonClick();

public slots:
    void openLocalSyncFolder(QString path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_desc;
    QLabel* m_image;
    QuilButton* m_confirm;
    QHBoxLayout* m_hlayout;
    QVBoxLayout* m_main_layout;
};

// A translucent layer over the whole wizard carrying the closing panel.
class PageMask : public QFrame {
    Q_OBJECT

public:
    explicit PageMask(QWidget* parent);

    void setTransparent(const QColor& color);
    void setLocalSyncPath(const QString& link);

signals:
    void buttonClick();

private:
    PageMaskPanel* m_mask_panel;
};
