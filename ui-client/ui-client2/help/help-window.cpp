/*
 * Shows a local HTML page in a text browser inside a dialog. The constructor does all the work: it
 * picks the language code, turns it into a file path and loads that file in one read, so a later
 * language change doesn't reach an open window.
 */
#include "ui-client/ui-client2/help/help-window.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTextBrowser>
#include <QTextStream>
#include <QVBoxLayout>

#include "libcommon/language-settings.h"
#include "libcommon/quil-locale.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

QString LanguageCode()
{
    // The setting "def" means no language was chosen, and the locale's default takes its place.
    const QString configured = CLanguageSettings::getLanguage();
    return configured == "def" ? QuilLocale::getDefaultLanguage() : configured;
}

} // namespace

QString HelpWindow::pagePath(const QString& code)
{
    // cleanPath removes doubled slashes, as when the install root already ends in one.
    const QString app = QDir::cleanPath(QString::fromStdString(GetInstallRoot()) + "/Driftvale.app");
    return app + "/help/help_" + code + ".html";
}

HelpWindow::HelpWindow() : QDialog(nullptr), txtBrowser(new QTextBrowser()), m_layout(new QVBoxLayout())
{
    setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    setWindowIcon(QIcon(DPIinfo::getInstance().getScaledPixmap(DPIinfo::APP_IMG)));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    resize(700, 500);

    // A missing page leaves the window empty: there is nothing else to show.
    QFile page(pagePath(LanguageCode()));
    if (page.open(QIODevice::ReadOnly)) {
        txtBrowser->setOpenExternalLinks(true);
        QTextStream stream(&page);
        // The codec must be set before readAll, or the text would be decoded with the system's
        // locale codec.
        stream.setCodec("UTF-8");
        txtBrowser->setHtml(stream.readAll());
        // A screen reader names the page by its title.
        txtBrowser->setAccessibleName(txtBrowser->documentTitle());
    }
    m_layout->addWidget(txtBrowser);
    // Installing the layout makes the dialog the browser's parent, so the destructor has nothing
    // to delete.
    setLayout(m_layout);
}

HelpWindow::~HelpWindow() = default;
