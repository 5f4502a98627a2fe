/*
 * Shows the tutorial panel with a close button, and on closing stores whether the tutorial should
 * be shown again.
 */
#include "ui-client/ui-client2/tutorial/driftvale-tutorial.h"

#include <QtConcurrent>

#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tutorial/tutorial-panel.h"

namespace {

void setTutorialSetting(bool show)
{
    // Reads all the general options and changes one, so that writing them back keeps the others.
    GeneralOptions options = SystemSettings::getGeneralOption();
    options.show_tutorial = show;
    SystemSettings::setGeneralOption(options);
}

} // namespace

DriftvaleTutorial::DriftvaleTutorial(QWidget* parent)
    : QFrame(parent), m_tutorials(new TutorialPanel(this)),
      m_close_btn(new QuilIconButton(DPIinfo::TUTORIAL_CLOSE_BTN))
{
    m_tutorials->move(settings::Scaled(128), settings::Scaled(43));
    m_close_btn->setHoverIcon(DPIinfo::TUTORIAL_CLOSE_BTN_HOVER);
    m_close_btn->setParent(this);
    m_close_btn->setToolTip(StrTable::LoadStr(StrTable::btn_close));
    settings::Place(m_close_btn, 734, 43, "", 38, 38);
    connect(m_close_btn, SIGNAL(clicked()), this, SLOT(hideTutorial()));
}

void DriftvaleTutorial::setTransparent(const QColor& color)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, color);
    setPalette(palette);
    // Without this Qt would not paint the palette's window colour behind a child widget.
    setAutoFillBackground(true);
}

void DriftvaleTutorial::hideTutorial()
{
    hide();
    // The panel is asked here, on the calling thread, and only the resulting bool goes to the pool
    // thread that saves it.
    QtConcurrent::run(setTutorialSetting, !m_tutorials->isDontShowAgain());
}
