#include "ui-client/ui-client2/wizard/wizard.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/welcome-page.h"
#include "ui-client/ui-client2/wizard/wizard-host.h"

namespace {

constexpr char kComponent[] = "wizard_debug";

int Scaled(int units)
{
    return static_cast<int>(units * DPIinfo::getInstance().getDPI());
}

QString ButtonSheet(int sheet)
{
    const DPIinfo& dpi = DPIinfo::getInstance();
    return dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(sheet, 4.0));
}

} // namespace

void setWidgetLayout(QWidget* w, int x, int y, const QString& style, int fixed_width, int fixed_height)
{
    w->setFont(QFont(QStringLiteral("Arial")));
    w->move(Scaled(x), Scaled(y));
    if (!style.isEmpty())
        w->setStyleSheet(DPIinfo::getInstance().getScaledStyleSheet(style));
    if (fixed_width > 0)
        w->setFixedWidth(Scaled(fixed_width));
    if (fixed_height > 0)
        w->setFixedHeight(Scaled(fixed_height));
    w->adjustSize();
}

int Wizard::ShareInfo::initiate_black_list(const std::string& path)
{
    return black_list.Load(ustring(path)) == 0 ? 0 : -1;
}

Wizard::Wizard(wizard_mode mode, WizardHost* host) : QWizard(nullptr), m_client_mgr(host), m_mode(mode)
{
    // One past the named styles: none of Qt's own looks, the pages draw
    // everything themselves.
    setWizardStyle(QWizard::NStyles);
    setFixedSize(Scaled(620), Scaled(420));

    if (m_mode == MODE_WIZARD) {
        m_welcome_page = new WelcomePage();
        setPage(Page_Welcome, m_welcome_page);
        setStartId(Page_Welcome);
    }

    setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    setWindowIcon(QIcon(DPIinfo::getInstance().getScaledPixmap(105)));
    setOptions(options() | QWizard::NoCancelButton | QWizard::NoBackButtonOnStartPage);
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    setButtonText(QWizard::BackButton, StrTable::LoadStr(StrTable::btn_back));
    setButtonText(QWizard::NextButton, StrTable::LoadStr(StrTable::btn_next));
    setButtonText(QWizard::CancelButton, StrTable::LoadStr(StrTable::btn_cancel));
    setButtonText(QWizard::FinishButton, StrTable::LoadStr(StrTable::btn_done));
    button(QWizard::CancelButton)->hide();
    button(QWizard::NextButton)->setStyleSheet(ButtonSheet(DPIinfo::APPLY_BUTTON));
    button(QWizard::FinishButton)->setStyleSheet(ButtonSheet(DPIinfo::APPLY_BUTTON));
    button(QWizard::BackButton)->setStyleSheet(ButtonSheet(DPIinfo::CANCEL_BUTTON));
    for (const WizardButton which : {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton})
        button(which)->setFocusPolicy(Qt::NoFocus);
}

void Wizard::setConnectionEntry(const ConnectionInfo& info, const ProxyInfo& proxy, const TunnelInfo& tunnel)
{
    m_connection.connection_info = info;
    m_connection.proxy_info = proxy;
    m_connection.tunnel_info = tunnel;
}

void Wizard::openControlCenter()
{
    emit sigOpenControlCenter_StartToClientManager();
}

void Wizard::accept()
{
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QWizard::accept();
}

void Wizard::reject()
{
    if (m_mode == MODE_WIZARD && !m_client_mgr->isWizardDone()) {
        LOG_INFO(kComponent, "The first-run wizard was closed before the set-up was done: quit");
        m_client_mgr->hideTrayIcon();
        QWizard::reject();
        QCoreApplication::quit();
        return;
    }
    if (m_mode == MODE_WIZARD)
        QGuiApplication::setQuitOnLastWindowClosed(false);
    QWizard::reject();
}
