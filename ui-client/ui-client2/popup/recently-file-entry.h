#pragma once

#include <QDateTime>
#include <QFutureWatcher>
#include <QImage>
#include <QString>
#include <QWidget>

#include "include/file-action.h"

class QBoxLayout;
class QLabel;
class QuilFileAction;

// A row of the popup's recently changed table: the file's icon (a thumbnail
// for an image) with a dot coloured by the change, the name, how long ago it
// changed, and, while the pointer is over the row of an existing file, the
// buttons that open its folder and create a sharing link. A double click
// opens the file. Its labels take their look from the recent rows' sheet
// (style sheet 29) on a widget that holds the row: one sheet for the twenty
// rows of a pass, parsed once. Main thread only; the thumbnail is decoded on
// the thread pool.
class RecentlyFileEntry : public QWidget {
    Q_OBJECT

public:
    RecentlyFileEntry(const QString& name, const QString& full_path, DriftvaleClient::FileAction action,
                      const QDateTime& time, QWidget* parent = nullptr);
    ~RecentlyFileEntry() override;
    RecentlyFileEntry(const RecentlyFileEntry&) = delete;
    RecentlyFileEntry& operator=(const RecentlyFileEntry&) = delete;

    QString fullPath() const { return m_full_path; }
    // Whether the hover tool bar is in the row and shown.
    bool toolBarShown() const;

public slots:
    void adjustElide();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void buildToolBar();
    // The file-type icon of the path, with the dot.
    QPixmap fileTypeIcon() const;
    QPixmap withActionDot(const QPixmap& pix) const;
    void showThumbnail();

    QString m_full_path;
    QString m_name;
    QLabel* m_file_icon;
    QLabel* m_base_name;
    QLabel* m_modified_time;
    // Made at the first hover of an existing file's row.
    QWidget* m_tool_bar = nullptr;
    QuilFileAction* m_open_file;
    QBoxLayout* m_main_h_layout;
    bool m_is_remove_event;
    bool m_should_thumbnail = false;
    int m_icon_size;
    int m_overlay_size;
    DriftvaleClient::FileAction m_action;
    QFutureWatcher<QImage> m_thumbnail;
};
