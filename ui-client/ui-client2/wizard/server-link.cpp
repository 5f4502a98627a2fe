/*
 * Takes a connection from typed fields to a linked account, asking the user where a step needs
 * consent. reach and logIn write what they learn or are told into the caller's record, so each
 * further attempt runs with the changed record. linkAccount builds on logIn and is the one step
 * here that hands the result to the wizard, and only after both the log-in and the view list have
 * succeeded. The proxy and tunnel are passed along beside the record and must belong to the same
 * path.
 */
#include "ui-client/ui-client2/wizard/server-link.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QVariant>
#include <QWizard>

#include <list>
#include <memory>

#include "include/error-code.h"
#include "lib/autoconn/auto-connect-result.h"
#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/wizard-internal.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace serverlink {

namespace {

bool AcceptCertificate(QWidget* page, const QString& text, const PresentedCertificate& presented)
{
    // Without a fingerprint the question is still asked, just with no second text. The fingerprint
    // is escaped because it is shown in a text that may be read as markup.
    const QString fingerprint =
        presented.sha256_fingerprint.empty()
            ? QString()
            : QStringLiteral("SHA-256: ") +
                  QString::fromStdString(presented.sha256_fingerprint).toHtmlEscaped();
    return ask(page, text, StrTable::LoadStr(StrTable::btn_ssl_continue), QString(), fingerprint,
               StrTable::LoadStr(StrTable::title_ssl_warning));
}

} // namespace

bool ask(QWidget* page, const QString& text, const QString& yes, const QString& no, const QString& more,
         const QString& title)
{
    const auto sheet = std::make_unique<QuilMessageSheet>(QuilMessageSheet::Confirming, text, page->window());
    sheet->button(QMessageBox::Ok)->setText(yes);
    if (!no.isEmpty())
        sheet->button(QMessageBox::Discard)->setText(no);
    sheet->setInformativeText(more);
    if (!title.isEmpty())
        sheet->setWindowTitle(title);
    QuilMask::createMask(sheet.get(), page->window());
    // Only the first button counts as consent; Cancel, Discard or closing the sheet all give
    // false.
    return sheet->exec() == QMessageBox::Ok;
}

Reach reach(QWidget* page, Wizard* wizard, ConnectionInfo& record, ProxyInfo& proxy, TunnelInfo& tunnel)
{
    VersionInfo version;
    int result = wizard->testConnection(record, proxy, tunnel, version);
    // A negative result means no path and zero a refusal; only a positive one goes on.
    if (result <= 0)
        return result < 0 ? Reach::kNoPath : Reach::kRefused;
    // The entry is built after the test, so that the package query uses the record, proxy and
    // tunnel as the test left them.
    ConnectionEntry entry;
    entry.connection_info = record;
    entry.proxy_info = proxy;
    entry.tunnel_info = tunnel;
    ustring alias;
    if (!wizard->queryPkgInfo(entry, alias, version))
        return Reach::kRefused;
    record.version_info = version;
    // The order keeps the question from appearing needlessly: a connection already made through
    // Hopwire, or a server with no alias, returns before ask runs. Declining also counts as
    // reached, with the server name as it was.
    if (AutoConnectResult::IsHopwire(static_cast<AutoConnectResult::ConnectMethod>(record.c_mode)) ||
        alias.empty() ||
        !ask(page, StrTable::LoadStr(StrTable::use_hop_wire), StrTable::LoadStr(StrTable::yes),
             StrTable::LoadStr(StrTable::no_need)))
        return Reach::kReached;
    record.server_name = alias;
    // The path found so far was for the old name, so the new one has to pass the same test before
    // the record counts as reached.
    result = wizard->testConnection(record, proxy, tunnel, version);
    if (result <= 0)
        return result < 0 ? Reach::kNoPath : Reach::kRefused;
    return Reach::kReached;
}

int logIn(QWidget* page, Wizard* wizard, bool renew, ConnectionInfo& record, const TunnelInfo& tunnel,
          const ProxyInfo& proxy)
{
    // Each pass is one attempt, and a pass repeats only after something in the record or in renew
    // has changed. For example, a renewal that meets a changed certificate, is accepted, and then
    // gets ERR_AUTH takes three runs: two of updateClient and one of authSession.
    for (;;) {
        // Made anew for each run, so a question can't show the certificate of an earlier one.
        PresentedCertificate presented;
        const int retcode = renew ? wizard->updateClient(record, tunnel, proxy, &presented)
                                  : wizard->authSession(record, tunnel, proxy, &presented);
        if (retcode == ERR_SSL_CHANGE &&
            AcceptCertificate(page, StrTable::LoadStr(StrTable::msg_ssl_change), presented)) {
            // The next run learns the new certificate, or asks about it when
            // nothing vouches for it.
            record.ssl_signature.clear();
            continue;
        }
        // Without a signature there is nothing to pin, so the user is not asked and the refusal is
        // returned.
        if (retcode == ERR_SSL_VERIFY_FAIL && !presented.signature.empty() &&
            AcceptCertificate(page, StrTable::LoadStr(StrTable::msg_ssl_error), presented)) {
            // Exactly the certificate the user saw: another one the next run
            // meets is refused as changed.
            record.ssl_allow_untrust = true;
            record.ssl_signature = presented.signature;
            continue;
        }
        if (renew && retcode == ERR_AUTH) {
            // The server no longer knows the session, the very reason a
            // user relinks: the password typed logs in afresh.
            LOG_INFO(kComponent, "the stored session was not renewed: logging in afresh");
            // Clearing renew also bounds this branch to one use: a second ERR_AUTH, now from the
            // password log-in, goes back to the caller.
            renew = false;
            record.session.clear();
            continue;
        }
        // A declined certificate ends here too, with the code of the refusal.
        return retcode;
    }
}

bool linkAccount(QWidget* page, Wizard* wizard, bool renew, ConnectionInfo& record, const TunnelInfo& tunnel,
                 const ProxyInfo& proxy)
{
    int result = logIn(page, wizard, renew, record, tunnel, proxy);
    std::list<View> views;
    // The views are fetched with the session the log-in left in the record. A failure here is
    // reported like a failed log-in, and the wizard's own state stays untouched.
    if (result >= 0)
        result = wizard->getListView(record, tunnel, proxy, views);
    if (result < 0) {
        showWarningMsg(StrTable::LoadStr(StrTable::app_name), Wizard::ErrCode2ErrMsg(result), page);
        return false;
    }
    record.linked = 1;
    // Must come before setConnectionEntry, or the wizard's entry would carry the password.
    record.password.clear();
    wizard->m_v_list = views;
    wizard->setConnectionEntry(record, proxy, tunnel);
    return true;
}

ConnectionInfo typedRecord(const QWizard* wizard, bool use_ssl)
{
    // A field name the wizard doesn't know yields an empty string. The computer's name stays
    // empty, so the caller has to fill it in before isComplete can return true.
    ConnectionInfo record;
    record.server_name = ustring(wizard->field(QStringLiteral("BHIP")).toString().toUtf8().toStdString());
    record.username = ustring(wizard->field(QStringLiteral("UserName")).toString().toUtf8().toStdString());
    record.password = ustring(wizard->field(QStringLiteral("Password")).toString().toUtf8().toStdString());
    record.use_ssl = use_ssl;
    return record;
}

bool isComplete(QWidget* page, const ConnectionInfo& record)
{
    // An empty password passes here; it is left to the server to refuse.
    if (!record.computer_name.empty() && !record.server_name.empty() && !record.username.empty())
        return true;
    showWarningMsg(StrTable::LoadStr(StrTable::app_name), StrTable::LoadStr(StrTable::err_bh_not_match),
                   page);
    return false;
}

ProxyInfo linkProxy(Wizard* wizard)
{
    const ProxyInfo proxy = wizard->proxySetting();
    LOG_INFO(
        kComponent,
        "Connection test result: proxy %s:%d, proxy user '%s', use proxy %d, use system proxy %d, domain "
        "'%s', host '%s'",
        proxy.proxy_ip.c_str(), proxy.proxy_port, proxy.user_name.c_str(), proxy.use_proxy ? 1 : 0,
        proxy.use_sys_proxy ? 1 : 0, proxy.domain.c_str(), proxy.host.c_str());
    return proxy;
}

} // namespace serverlink
