/*
 * Draws the layer that closes the wizard and the panel on it. The wizard's side talks to PageMask
 * only: it hands the folder link down to PageMaskPanel, and the panel's buttonClick comes back up
 * through a signal of the same name. A click on the link stays inside the panel, which opens the
 * folder itself. The panel paints its own shadow frame from eight images around a white middle.
 */
#include "ui-client/ui-client2/wizard/page-mask.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// The shadow frame's width in units of 96 DPI.
constexpr int kFrame = 22;

} // namespace

// The labels and the button are made without a parent, and the layouts hand them to the panel. The
// button gets its parent only when m_hlayout joins the main layout, so that call must stay.
PageMaskPanel::PageMaskPanel(QWidget* parent)
    : QFrame(parent), m_desc(new QLabel(StrTable::LoadStr(StrTable::quick_mode_end_msg))),
      m_image(new QLabel), m_confirm(new QuilButton(StrTable::LoadStr(StrTable::quick_mode_open_folder_btn),
                                                    QuilButton::BLUE_BUTTON)),
      m_hlayout(new QHBoxLayout), m_main_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("mask_panel"));
    setFixedSize(style::Scaled(620), style::Scaled(380));
    m_desc->setWordWrap(true);
    // With external links off, QLabel emits linkActivated instead of opening the target itself.
    // The slot needs that, because the target is a plain path and not a URL.
    m_desc->setOpenExternalLinks(false);
    m_desc->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_desc->setStyleSheet(style::ScaledSheet(QStringLiteral("QLabel { font-size : 12px; color: #505a64; }")));
    m_image->setPixmap(DPIinfo::getInstance().getScaledPixmap(DPIinfo::WIZARD2));
    m_hlayout->addWidget(m_confirm);
    m_main_layout->setAlignment(Qt::AlignCenter);
    m_main_layout->setContentsMargins(style::Scaled(20), style::Scaled(20), style::Scaled(20),
                                      style::Scaled(20));
    m_main_layout->setSpacing(0);
    m_main_layout->addWidget(m_desc);
    m_main_layout->addSpacing(style::Scaled(26));
    m_main_layout->addWidget(m_image);
    m_main_layout->addSpacing(style::Scaled(36));
    m_main_layout->addLayout(m_hlayout);
    connect(m_desc, &QLabel::linkActivated, this, &PageMaskPanel::openLocalSyncFolder);
    connect(m_confirm, &QPushButton::clicked, this, &PageMaskPanel::buttonClick);
}

// The first arg puts the message into the paragraph, the second fills the placeholder the message
// itself brings along. The link must therefore come last.
void PageMaskPanel::setLocalSyncPath(const QString& link)
{
    // Scaled before the link goes in: a folder named "12px" stays so.
    m_desc->setText(style::ScaledSheet(QStringLiteral("<p style=\"line-height: 20px;\">%1</p>")
                                           .arg(StrTable::LoadStr(StrTable::quick_mode_end_msg)))
                        .arg(link));
    m_desc->adjustSize();
}

void PageMaskPanel::openLocalSyncFolder(QString path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void PageMaskPanel::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // While the panel is shown, Enter presses its button; hideEvent takes the default back so that
    // a hidden button no longer claims the key.
    m_confirm->setDefault(true);
    m_confirm->setFocus();
}

void PageMaskPanel::hideEvent(QHideEvent* event)
{
    m_confirm->setDefault(false);
    QFrame::hideEvent(event);
}

void PageMaskPanel::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    const DPIinfo& dpi = DPIinfo::getInstance();
    const int f = style::Scaled(kFrame);
    const int w = width();
    const int h = height();
    // Corners keep their size and the four edges stretch between them. At factor 1 the panel is
    // 620 × 380 and f is 22, so the top edge is 620 - 44 = 576 wide and the left one 380 - 44 =
    // 336 high.
    const struct {
        int image;
        QRect place;
    } pieces[] = {
        {DPIinfo::TUTORIAL_BG_LEFT_TOP, QRect(0, 0, f, f)},
        {DPIinfo::TUTORIAL_BG_TOP, QRect(f, 0, w - 2 * f, f)},
        {DPIinfo::TUTORIAL_BG_RIGHT_TOP, QRect(w - f, 0, f, f)},
        {DPIinfo::TUTORIAL_BG_LEFT, QRect(0, f, f, h - 2 * f)},
        {DPIinfo::TUTORIAL_BG_RIGHT, QRect(w - f, f, f, h - 2 * f)},
        {DPIinfo::TUTORIAL_BG_LEFT_BOTTOM, QRect(0, h - f, f, f)},
        {DPIinfo::TUTORIAL_BG_BOTTOM, QRect(f, h - f, w - 2 * f, f)},
        {DPIinfo::TUTORIAL_BG_RIGHT_BOTTOM, QRect(w - f, h - f, f, f)},
    };
    QPainter painter(this);
    for (const auto& piece : pieces) {
        const QPixmap image = dpi.getScaledPixmap(piece.image);
        // The target size is in logical pixels, the pixmap's in device pixels: at ratio 2 a 22 ×
        // 22 corner is scaled to 44 × 44 and still fills its place exactly.
        painter.drawPixmap(piece.place, image.scaled(piece.place.size() * image.devicePixelRatio(),
                                                     Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    painter.setPen(Qt::NoPen);
    // The white middle starts where the frame ends, so it covers none of the shadow.
    painter.fillRect(QRect(f, f, w - 2 * f, h - 2 * f), Qt::white);
}

PageMask::PageMask(QWidget* parent) : QFrame(parent), m_mask_panel(new PageMaskPanel(this))
{
    m_mask_panel->move(0, style::Scaled(20));
    connect(m_mask_panel, &PageMaskPanel::buttonClick, this, &PageMask::buttonClick);
}

void PageMask::setTransparent(const QColor& color)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, color);
    setPalette(palette);
    // Without this Qt would not paint the Window colour behind a child widget. A colour with alpha
    // below 255 leaves the page beneath visible.
    setAutoFillBackground(true);
}

void PageMask::setLocalSyncPath(const QString& link)
{
    m_mask_panel->setLocalSyncPath(link);
}
