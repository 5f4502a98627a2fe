/*
 * Lays out and paints what the wizard's task pages have in common. Positions are given in units of
 * 96 DPI, so a height read from a live widget is divided by the scale factor before it serves as
 * the next offset. The two markup functions only build strings, which the pages put into their
 * labels.
 */
#include "ui-client/ui-client2/wizard/page-look.h"

#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QWizard>
#include <QWizardPage>

#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace wizardlook {

int unscaledHeight(const QWidget* w)
{
    // The cast drops the fraction: a height of 49 at factor 1.5 gives 32, not 32.67.
    return static_cast<int>(w->height() / style::Factor());
}

void placeTitle(QLabel* title, QLabel* description, bool justify)
{
    title->setWordWrap(true);
    setWidgetLayout(title, 8, 18,
                    QStringLiteral(" QLabel { \n  color: white; \n  font: 18px; \n\tfont-weight: bold; \n }"),
                    580, 32);
    description->setWordWrap(true);
    if (justify)
        description->setAlignment(Qt::AlignJustify);
    // The title must be laid out first, since its height sets this offset: a title 32 units high
    // puts the description at 32 + 18 = 50.
    setWidgetLayout(description, 8, unscaledHeight(title) + 18,
                    QStringLiteral(" QLabel { \n  color: white; \n  font: 13px; \n }"), 580);
}

QString detailMarkup(const QString& text)
{
    // Scaled before the text goes in: a text's own "12px" stays as written.
    return style::ScaledSheet(
               QStringLiteral("<div style='line-height: 20px; font-size: 12px; color: #505A64;'>%1</div>"))
        .arg(text);
}

QString link(const QString& target, const QString& text)
{
    // Both values go in through one arg call, so a folder named "%2" is not taken for a
    // placeholder.
    return QStringLiteral("<a style=\"color:#0086E6; text-decoration:none;\" href=\"%1\">%2</a>")
        .arg(target.toHtmlEscaped(), text.toHtmlEscaped());
}

void setBackground(QWizard* wizard, const QWizardPage* page, int image)
{
    const DPIinfo& dpi = DPIinfo::getInstance();
    const QPixmap background = dpi.getScaledPixmap(image);
    QPalette palette = wizard->palette();
    // The palette belongs to the wizard, so the image stays until another page replaces it.
    // Dividing by the ratio turns 1240 pixels at ratio 2 into 620.
    palette.setBrush(page->backgroundRole(),
                     QBrush(background.scaled(background.size() / dpi.getDPR(), Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation)));
    wizard->setPalette(palette);
}

} // namespace wizardlook
