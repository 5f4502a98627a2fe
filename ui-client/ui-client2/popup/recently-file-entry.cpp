#include "ui-client/ui-client2/popup/recently-file-entry.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "ui-client/ui-client2/component/quil-file-action.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/popup/file-entry-texts.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

int ActionWord(DriftvaleClient::FileAction action)
{
    if (DriftvaleClient::isRemoveAction(action))
        return StrTable::history_delete;
    if (DriftvaleClient::isRenameAction(action))
        return StrTable::history_rename;
    if (DriftvaleClient::isServerAction(action))
        return StrTable::history_download;
    return StrTable::history_upload;
}

// Whether an image reader is made for the file's kind, by its name alone:
// the file itself is only read on the thread pool.
bool ImageByName(const QString& path)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    return !suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix);
}

} // namespace

RecentlyFileEntry::RecentlyFileEntry(const QString& name, const QString& full_path,
                                     DriftvaleClient::FileAction action, const QDateTime& time,
                                     QWidget* parent)
    : QWidget(parent), m_full_path(full_path), m_name(name), m_file_icon(new QLabel(this)),
      m_base_name(new QLabel(this)), m_modified_time(new QLabel(this)),
      m_open_file(new QuilFileAction(full_path, QuilFileAction::FO_OPEN_FILE, this)),
      m_main_h_layout(new QHBoxLayout(this)), m_is_remove_event(DriftvaleClient::isRemoveAction(action)),
      m_icon_size(static_cast<int>(32 * GetImageScaleRatio())),
      m_overlay_size(static_cast<int>(8 * GetImageScaleRatio())), m_action(action)
{
    m_base_name->setObjectName("NAME");
    m_modified_time->setObjectName("TIME");
    // Names come from the server and the file system: plain text only.
    m_base_name->setTextFormat(Qt::PlainText);
    // The name is cut to the width it gets, never the other way round: a
    // label asks for its text's width, and the tool bar would find no room.
    m_base_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The tool bar's buttons take their size once shown, after the name was
    // fitted: the name is fitted again whenever its width changes.
    m_base_name->installEventFilter(this);
    m_base_name->setAccessibleName(name);

    auto* texts = new QVBoxLayout;
    texts->setAlignment(Qt::AlignVCenter);
    texts->setSpacing(style::Scaled(2));
    texts->addWidget(m_base_name);
    texts->addWidget(m_modified_time, 0, Qt::AlignLeft);

    m_main_h_layout->setSpacing(style::Scaled(10));
    m_main_h_layout->setContentsMargins(style::Scaled(12), 0, style::Scaled(12), 0);
    m_main_h_layout->addWidget(m_file_icon, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_main_h_layout->addLayout(texts, 1);

    m_file_icon->setFixedSize(style::Scaled(32), style::Scaled(32));
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);

    m_should_thumbnail = ImageByName(full_path);
    m_file_icon->setPixmap(fileTypeIcon());
    m_modified_time->setText(TimeAgoText(time, QDateTime::currentDateTime()));
    // What a screen reader says of the row's cell (the table shows no
    // widget of a cell to it).
    setAccessibleName(name);
    setAccessibleDescription(m_modified_time->text());

    m_file_icon->setToolTip(StrTable::LoadStr(ActionWord(action)) + ": " + QFileInfo(m_full_path).fileName());
    m_base_name->setToolTip(m_full_path);

    connect(&m_thumbnail, &QFutureWatcher<QImage>::finished, this, &RecentlyFileEntry::showThumbnail);
}

RecentlyFileEntry::~RecentlyFileEntry()
{
    // A detached tool bar is no child to go with the row. A decode still
    // running holds no pointer to the row; its result is dropped.
    if (m_tool_bar != nullptr && m_tool_bar->parent() != this)
        delete m_tool_bar;
}

void RecentlyFileEntry::buildToolBar()
{
    m_tool_bar = new QWidget(this);
    auto* share = new QuilFileAction(m_full_path, QuilFileAction::FO_SHARE_LINK, this);
    share->setToolTip(StrTable::LoadStr(StrTable::context_menu_share_link));
    auto* open_folder = new QuilFileAction(m_full_path, QuilFileAction::FO_OPEN_FOLDER, this);
    open_folder->setToolTip(StrTable::LoadStr(StrTable::open_contain_folder));

    auto* layout = new QHBoxLayout(m_tool_bar);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto add = [&](QuilFileAction* action, int image, int hover) {
        auto* button = new QuilIconButton(image);
        button->setParent(m_tool_bar);
        button->setDefaultAction(action);
        // The action brings no image of its own.
        button->setAllIcon(image);
        button->setHoverIcon(hover);
        layout->addWidget(button);
    };
    add(open_folder, 87, 88);
    add(share, 85, 86);
    m_tool_bar->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    m_tool_bar->setObjectName("TOOLBAR");
    m_main_h_layout->addWidget(m_tool_bar, 0, Qt::AlignRight);
}

bool RecentlyFileEntry::toolBarShown() const
{
    return m_tool_bar != nullptr && m_tool_bar->parent() == this && !m_tool_bar->isHidden();
}

QPixmap RecentlyFileEntry::fileTypeIcon() const
{
    return withActionDot(DPIinfo::getInstance().getFileTypePixmap(QFileInfo(m_full_path).suffix()));
}

QPixmap RecentlyFileEntry::withActionDot(const QPixmap& pix) const
{
    // The top-left square in device pixels; a missing image leaves it clear.
    QPixmap copy(m_icon_size, m_icon_size);
    copy.fill(Qt::transparent);
    QPainter painter(&copy);
    painter.setRenderHint(QPainter::Antialiasing);
    QPixmap source = pix;
    source.setDevicePixelRatio(1.0);
    painter.drawPixmap(0, 0, source, 0, 0, m_icon_size, m_icon_size);
    painter.setPen(QPen(Qt::white, 2 * GetImageScaleRatio(), Qt::SolidLine));
    const QColor colour = m_is_remove_event                           ? QColor("#E15454")
                          : DriftvaleClient::isServerAction(m_action) ? QColor("#1EB300")
                                                                      : QColor("#0086E6");
    painter.setBrush(colour);
    const QPoint corner(copy.width() - 1, copy.height() - 1);
    painter.drawEllipse(QRect(corner - QPoint(m_overlay_size, m_overlay_size), corner));
    painter.end();
    copy.setDevicePixelRatio(DPIinfo::getInstance().getDPR());
    return copy;
}

void RecentlyFileEntry::paintEvent(QPaintEvent* event)
{
    if (m_should_thumbnail) {
        // At most once, whether or not the file is still there; a big or
        // slow file is read on the pool, never on the main thread.
        m_should_thumbnail = false;
        if (QFileInfo::exists(m_full_path))
            m_thumbnail.setFuture(QtConcurrent::run(LoadThumbnail, m_full_path, m_icon_size));
    }
    QWidget::paintEvent(event);
}

void RecentlyFileEntry::showThumbnail()
{
    const QImage image = m_thumbnail.result();
    if (!image.isNull())
        m_file_icon->setPixmap(withActionDot(QPixmap::fromImage(image, Qt::AutoColor)));
}

void RecentlyFileEntry::adjustElide()
{
    updateGeometry();
    const int width = static_cast<int>(m_base_name->width() - 6 * style::Factor());
    m_base_name->setText(QFontMetrics(m_base_name->font()).elidedText(m_name, Qt::ElideMiddle, width));
}

void RecentlyFileEntry::resizeEvent(QResizeEvent*)
{
    adjustElide();
}

bool RecentlyFileEntry::eventFilter(QObject* object, QEvent* event)
{
    if (object == m_base_name && event->type() == QEvent::Resize)
        adjustElide();
    return QWidget::eventFilter(object, event);
}

void RecentlyFileEntry::enterEvent(QEvent* event)
{
    const QFileInfo info(m_full_path);
    if (!m_is_remove_event && info.isFile()) {
        // Built at the first hover, not with the row: a pass brings twenty
        // rows at once, and most are never hovered.
        if (m_tool_bar == nullptr) {
            buildToolBar();
        } else if (m_tool_bar->parent() != this) {
            m_tool_bar->setParent(this);
            m_main_h_layout->addWidget(m_tool_bar, 0, Qt::AlignRight);
        }
        m_tool_bar->show();
        adjustElide();
    }
    QWidget::enterEvent(event);
}

void RecentlyFileEntry::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (m_tool_bar == nullptr)
        return;
    m_tool_bar->hide();
    m_tool_bar->setParent(nullptr);
    QTimer::singleShot(0, this, &RecentlyFileEntry::adjustElide);
}

void RecentlyFileEntry::mouseDoubleClickEvent(QMouseEvent*)
{
    if (!m_is_remove_event && QFileInfo::exists(m_full_path))
        m_open_file->trigger();
}
