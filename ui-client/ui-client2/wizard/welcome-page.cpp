/*
 * Shows the slogan and a picture over a background set on the whole wizard, with one start button
 * for going on. The button begins as a hidden child of the page; changeButton, queued by
 * initializePage, moves it to the wizard's window and lets it click the hidden Next button.
 * Leaving therefore takes QWizard's normal path through validatePage. That queues hideButton,
 * since a button owned by the window would not vanish with the page.
 */
#include "ui-client/ui-client2/wizard/welcome-page.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QWizard>

#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// A label's height back in units of 96 DPI, for the next label's offset.
int UnscaledHeight(const QWidget* w)
{
    // At a factor of 1.5 a height of 48 pixels gives 32. Passing the 48 on would scale it a second
    // time in setWidgetLayout.
    return static_cast<int>(w->height() / DPIinfo::getInstance().getDPI());
}

} // namespace

WelcomePage::WelcomePage()
    : m_welcome_label(new QLabel(StrTable::LoadStr(StrTable::msg_slogan), this)),
      m_desc_label(new QLabel(StrTable::LoadStr(StrTable::msg_sub_slogan), this)),
      m_icon_label(new QLabel(this)), m_welcome_btn(new QPushButton(this))
{
    m_welcome_label->setAlignment(Qt::AlignCenter);
    setWidgetLayout(m_welcome_label, 8, 18, QStringLiteral("QLabel { font-size : 30px;\n color : #FFFFFF }"),
                    580, 32);
    m_desc_label->setAlignment(Qt::AlignHCenter);
    m_desc_label->setWordWrap(true);
    // The offset needs the first label's final height, so that label must be laid out before: 32 +
    // 26 puts this one at 58 units.
    setWidgetLayout(m_desc_label, 8, UnscaledHeight(m_welcome_label) + 26,
                    QStringLiteral("QLabel { font-size : 15px;\n color : #FFFFFF }"), 580, 20);
    m_icon_label->setPixmap(DPIinfo::getInstance().getScaledPixmap(32));
    setWidgetLayout(m_icon_label, 8, UnscaledHeight(m_desc_label) + UnscaledHeight(m_welcome_label) + 26,
                    QString(), 580, 280);
    m_welcome_btn->hide();
}

void WelcomePage::initializePage()
{
    const DPIinfo& dpi = DPIinfo::getInstance();
    const QPixmap background = dpi.getScaledPixmap(33);
    QPalette palette = wizard()->palette();
    palette.setBrush(backgroundRole(),
                     QBrush(background.scaled(background.size() / dpi.getDPR(), Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation)));
    wizard()->setPalette(palette);
    // QWizard sets its buttons after this call returns, which would undo any hiding done here.
    QTimer::singleShot(0, this, &WelcomePage::changeButton);
}

void WelcomePage::changeButton()
{
    QWizard* const frame = wizard();
    // Left before the loop came round (Enter on Next): the buttons are the
    // next page's now.
    if (frame->currentPage() != this)
        return;
    // The start button is the page's one way on, whatever page follows.
    for (const QWizard::WizardButton which :
         {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton})
        frame->button(which)->hide();

    const DPIinfo& dpi = DPIinfo::getInstance();
    // A change of parent hides the widget and makes its position count from the wizard's corner,
    // hence the move and the show further down.
    m_welcome_btn->setParent(frame);
    m_welcome_btn->setText(StrTable::LoadStr(StrTable::btn_start_now));
    m_welcome_btn->setFocusPolicy(Qt::NoFocus);
    m_welcome_btn->setStyleSheet(
        dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(DPIinfo::WIZARD_WELCOME_BUTTON, 0)));
    m_welcome_btn->adjustSize();
    const double factor = dpi.getDPI();
    // Centres the button on 310, half the wizard's width of 620 units. At a factor of 1.5 a button
    // 240 pixels wide has a half width of 80 units, so it starts at (310 - 80) * 1.5 = 345. The
    // width is known only after adjustSize.
    m_welcome_btn->move(static_cast<int>((310 - (m_welcome_btn->width() / 2) / factor) * factor),
                        static_cast<int>(370 * factor));
    // Connected once: the page may be shown again after a restart.
    connect(m_welcome_btn, &QPushButton::clicked, frame->button(QWizard::NextButton),
            &QAbstractButton::clicked, Qt::UniqueConnection);
    m_welcome_btn->show();
}

void WelcomePage::hideButton()
{
    m_welcome_btn->hide();
}

bool WelcomePage::validatePage()
{
    // This can run inside the start button's own click, so the hiding waits until that click has
    // been handled.
    QTimer::singleShot(0, this, &WelcomePage::hideButton);
    return true;
}
