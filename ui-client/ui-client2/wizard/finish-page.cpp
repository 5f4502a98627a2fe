/*
 * Shows which folders the new task joins and creates the task when the page is validated.
 * validatePage finds the share among the wizard's candidates, copies it, has a worker fill its
 * filter if it uses the default one, then gives it to the wizard and stores it through finalized.
 * After that an overlay is shown and a nested event loop waits until its button is clicked or the
 * wizard is rejected. m_is_quick_mode decides throughout whether the folders are the fixed pair or
 * those chosen in the sync folder object.
 */
#include "ui-client/ui-client2/wizard/finish-page.h"

#include <array>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/selective_sync/folder-based-panel.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/sync-folder/set-sync-folder.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/page-look.h"
#include "ui-client/ui-client2/wizard/page-mask.h"
#include "ui-client/ui-client2/wizard/setup-type-page.h"
#include "ui-client/ui-client2/wizard/task-candidates.h"
#include "ui-client/ui-client2/wizard/wizard-internal.h"
#include "ui-client/ui-client2/wizard/wizard.h"

FinishPage::FinishPage(Wizard* wizard)
    : QWizardPage(wizard), m_wizard(wizard),
      m_title_label(new QLabel(StrTable::LoadStr(StrTable::quick_mode_finish_page_title), this)),
      m_desc_label(new QLabel(StrTable::LoadStr(StrTable::quick_mode_finish_page_desc), this)),
      m_detail(new QLabel(this)), m_image(new QLabel(this)), m_page_mask(std::make_unique<PageMask>(wizard)),
      m_loop(std::make_unique<QEventLoop>())
{
    wizardlook::placeTitle(m_title_label, m_desc_label, false);
    m_detail->setWordWrap(true);
    m_detail->setContentsMargins(style::Scaled(8), 0, style::Scaled(8), 0);
    m_image->setPixmap(DPIinfo::getInstance().getScaledPixmap(DPIinfo::WIZARD1));
    m_page_mask->setTransparent(QColor(0, 0, 0, 20));
    m_page_mask->setFixedSize(style::Scaled(620), style::Scaled(420));
    m_page_mask->move(0, 0);
    m_page_mask->hide();
    // Rejecting the wizard while the overlay is up must end the nested loop too, or validatePage
    // would never return.
    connect(wizard, &QDialog::rejected, m_loop.get(), &QEventLoop::quit);
    connect(m_page_mask.get(), &PageMask::buttonClick, this, &FinishPage::openFolderAndControlCenter);
    connect(wizard, &Wizard::sigSetMode, this, &FinishPage::slotSetMode);
    // A signal connected to a signal: what deleteWizard emits is passed on as the wizard's own.
    connect(this, &FinishPage::sigDeleteWizard_StartToWizard, wizard,
            &Wizard::sigDeleteWizard_StartToClientManager);
}

FinishPage::~FinishPage() = default;

QString FinishPage::serverFolder() const
{
    return m_is_quick_mode ? QStringLiteral("home") : m_wizard->getSyncFolderInstance()->getServerSyncPath();
}

QString FinishPage::localFolder() const
{
    // homePath uses forward slashes; the native form is for display, and validatePage cleans it
    // again.
    return m_is_quick_mode ? QDir::toNativeSeparators(QDir::homePath() + "/Driftvale")
                           : m_wizard->getSyncFolderInstance()->getLocalSyncPath();
}

void FinishPage::initializePage()
{
    QTimer::singleShot(0, this, &FinishPage::hideBackButton);
    // The label shows markup, so the folder's name is escaped; otherwise a name with an angle
    // bracket or an ampersand would be read as part of it.
    m_detail->setText(
        wizardlook::detailMarkup(StrTable::LoadStr(StrTable::quick_mode_finish_page_more_detail))
            .arg(serverFolder().toHtmlEscaped()));
    // The detail text is placed first because the image goes below it, and its height depends on
    // how it wraps at a width of 580. A text 60 units high puts the image at 120 + 60 = 180.
    setWidgetLayout(m_detail, 0, 120, QString(), 580);
    setWidgetLayout(m_image, 0, 120 + wizardlook::unscaledHeight(m_detail),
                    QStringLiteral("QLabel { margin-left: 8px; margin-top: 13px; }"));
    const QString local = localFolder();
    m_page_mask->setLocalSyncPath(wizardlook::link(QDir::cleanPath(local) + "/", local));
}

void FinishPage::hideBackButton()
{
    // Makes Back visible on this page; ConnectionSettingPage hides that same button of its wizard.
    m_wizard->button(QWizard::BackButton)->show();
}

void FinishPage::cleanupPage()
{
    // QWizard calls this when the user goes back. If the sync folder page was visited, the
    // candidates are kept for it; otherwise they are dropped.
    if (m_wizard->hasVisitedPage(Wizard::Page_SetSyncFolder))
        m_wizard->showSelectiveSyncBtn();
    else
        m_wizard->candidates().clear();
}

bool FinishPage::validatePage()
{
    const QString server = serverFolder();
    // Only the quick mode's path needs cleaning, as localFolder gives it native separators.
    QString local = m_is_quick_mode ? QDir::cleanPath(localFolder()) : localFolder();
    // Done is the Finish button here: pressed again while the task is made
    // or the overlay waits, it would make the task twice.
    const std::array<QAbstractButton*, 3> buttons = {m_wizard->button(QWizard::NextButton),
                                                     m_wizard->button(QWizard::BackButton),
                                                     m_wizard->button(QWizard::FinishButton)};
    for (QAbstractButton* button : buttons)
        button->setEnabled(false);
    m_wizard->cleanupSessionList();
    const Wizard::ShareInfo* const candidate =
        m_wizard->candidates().byShareName(ustring(server.toUtf8().constData()));
    if (!candidate) {
        // A task of no share would be stored without its view: nothing is made.
        LOG_ERROR(kComponent, "No share '%s' to finish a task with", server.toUtf8().constData());
        showWarningMsg(StrTable::LoadStr(StrTable::app_name),
                       StrTable::LoadStr(StrTable::wizard_invalid_sync_folder_warning), this);
        for (QAbstractButton* button : buttons)
            button->setEnabled(true);
        return false;
    }
    // A copy, so the filter and the local folder set below do not alter the candidate itself.
    Wizard::ShareInfo task = *candidate;
    if (task.is_default_black_list) {
        QPointer<QuilMessageSheet> sheet =
            new QuilMessageSheet(QuilMessageSheet::Processing,
                                 StrTable::LoadStr(StrTable::manage_setting_applying) + ".....", this);
        QuilMask::createMask(sheet, window());
        QFutureWatcher<void> watcher;
        // The signal arrives through this thread's events, so even a worker that ends at once
        // cannot hide the sheet before exec has shown it.
        connect(&watcher, &QFutureWatcher<void>::finished, sheet.data(), &QWidget::hide);
        // The sheet's loop runs until the watcher reports the end, through
        // this thread's events; the filter is the worker's until then.
        watcher.setFuture(QtConcurrent::run(ProcessDefaultBlackList, local, &task.black_list));
        sheet->exec();
        // The sheet may close before the worker is done. The worker writes through a pointer into
        // task, a local, so leaving this block must wait for it.
        watcher.waitForFinished();
        // The QPointer turns null if the sheet was already destroyed, and deleting null does
        // nothing.
        delete sheet.data();
    }
    if (local.endsWith('\\'))
        local.chop(1);
    task.sess_info.sync_folder = ustring(local.toUtf8().constData());
    m_wizard->insertEnableSession(task);
    if (m_wizard->finalized() != 0) {
        LOG_ERROR(kComponent, "Failed to finalized");
        showWarningMsg(StrTable::LoadStr(StrTable::app_name), StrTable::LoadStr(StrTable::err_database),
                       nullptr);
        m_wizard->restart();
        return false;
    }
    m_page_mask->show();
    m_page_mask->raise();
    // Blocks here, still handling events, until openFolderAndControlCenter or a rejected wizard
    // quits the loop.
    m_loop->exec();
    // Posted and not called, because the wizard is still running this validation; it may go only
    // after control is back in the event loop.
    QTimer::singleShot(0, this, &FinishPage::deleteWizard);
    return true;
}

void FinishPage::openFolderAndControlCenter()
{
    const QString local = m_is_quick_mode ? QDir::cleanPath(QDir::homePath() + "/Driftvale") : localFolder();
    QDesktopServices::openUrl(QUrl::fromLocalFile(local));
    // Only the first run opens the control center; in another mode just the folder is opened.
    if (m_wizard->getMode() == Wizard::MODE_WIZARD)
        m_wizard->openControlCenter();
    m_page_mask->hide();
    // Lets validatePage go on from its wait, which then posts the wizard's deletion and returns
    // true.
    m_loop->quit();
}

void FinishPage::deleteWizard()
{
    emit sigDeleteWizard_StartToWizard();
}
