#pragma once

#include <QString>

#include "include/connection-info.h"
#include "include/proxy-tunnel-info.h"

class QWidget;
class QWizard;
class Wizard;

// The steps that link the client to a server, which the connection page
// and the server choice page take alike, each behind the wizard's busy
// sheet and with its questions and one message per refusal over page.
namespace serverlink {

// A question over page's window: true for the first button (yes); an
// empty no keeps "Cancel"; more is a second text, title the window's.
bool ask(QWidget* page, const QString& text, const QString& yes, const QString& no = QString(),
         const QString& more = QString(), const QString& title = QString());

enum class Reach { kReached, kRefused, kNoPath };
// The path test, the server's package (its version into the record) and,
// for a server reached directly that has a Hopwire ID, the offer to use
// it: kReached, or after its message kRefused, or kNoPath when no path to
// the server was found.
Reach reach(QWidget* page, Wizard* wizard, ConnectionInfo& record, ProxyInfo& proxy, TunnelInfo& tunnel);

// The log-in (renew: of the stored session, or afresh with the password
// when the server refuses that session), run again as long as the user
// accepts the certificate each refusal presents, with its fingerprint: the
// last run's result. Accepting pins exactly the certificate the user saw.
int logIn(QWidget* page, Wizard* wizard, bool renew, ConnectionInfo& record, const TunnelInfo& tunnel,
          const ProxyInfo& proxy);

// The log-in, then the server's views: on success the record is linked,
// its password gone (the session stands for the account from here on), and
// the record, proxy, tunnel and views are the wizard's; false after its
// message.
bool linkAccount(QWidget* page, Wizard* wizard, bool renew, ConnectionInfo& record, const TunnelInfo& tunnel,
                 const ProxyInfo& proxy);

// The record of what the user typed into the wizard's fields "BHIP",
// "UserName" and "Password", without the computer's name.
ConnectionInfo typedRecord(const QWizard* wizard, bool use_ssl);
// The record names a computer, a server and a user: true, or false after
// the message.
bool isComplete(QWidget* page, const ConnectionInfo& record);
// The proxy the linking goes through (the wizard's, Wizard::proxySetting),
// logged without its password.
ProxyInfo linkProxy(Wizard* wizard);

} // namespace serverlink
