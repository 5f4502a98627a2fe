/*
 * Sends update queries through an UpdateQuerier to a local HTTPS service and checks the request
 * line, the parsed reply and the class of each failure. The fixture gives the querier a full set
 * of query items, and its two signals fill one shared outcome. Query() clears that outcome, starts
 * a query, runs the event loop until a signal comes and then checks that no second one follows.
 * Settings stay on the querier between queries, so the steps within a test build on each other.
 */
#include "ui-client/driftvale-updater/update-querier.h"

#include <gtest/gtest.h>

#include <QNetworkProxy>

#include "tests/quilproxy/lib/tinyproxy-runner.h"
#include "tests/support/silent-listener.h"
#include "tests/ui-client/driftvale-updater/updater-fixture.h"

namespace {

using dvtest::RunUntil;

// Both signals set done and count up signals_seen, so a query that reports an error and then also
// finishes shows as two.
struct Outcome {
    bool done = false;
    bool finished = false;
    QJsonObject reply;
    UpdateQuerier::UpdateQuerierError code = UpdateQuerier::NoError;
    QString text;
    int signals_seen = 0;
};

// The querier trusts the test CA and is pointed at the fixture's own service; a test changes just
// the settings it is about.
class UpdateQuerierTest : public ::testing::Test {
protected:
    UpdateQuerierTest()
    {
        querier.setCaFile(dvtest::TestCaFile());
        querier.setServerHost(QString::fromStdString(service.base() + "/u"));
        querier.setClientVersion(3501);
        querier.setServerVersions({3100, 3000});
        querier.setOsType("linux");
        querier.setArch("i686");
        querier.setOSVersion("unknown");
        querier.setInstallerType("portable");
        QObject::connect(&querier, &UpdateQuerier::finished, [this](const QJsonObject& reply) {
            outcome.done = outcome.finished = true;
            outcome.reply = reply;
            ++outcome.signals_seen;
        });
        QObject::connect(&querier, &UpdateQuerier::error,
                         [this](UpdateQuerier::UpdateQuerierError code, const QString& text) {
                             outcome.done = true;
                             outcome.code = code;
                             outcome.text = text;
                             ++outcome.signals_seen;
                         });
    }

    // The wait after the first signal always lasts its full 50 ms, since its condition never
    // holds. The result is returned as a copy and stays in outcome for checks of the text.
    Outcome Query()
    {
        outcome = Outcome();
        querier.query();
        EXPECT_TRUE(RunUntil([this] { return outcome.done; }));
        // Exactly one signal per query, even once the reply is gone.
        RunUntil([] { return false; }, 50);
        EXPECT_EQ(1, outcome.signals_seen);
        return outcome;
    }

    dvtest::TrustedService service;
    UpdateQuerier querier;
    Outcome outcome;
};

TEST_F(UpdateQuerierTest, TheQueryCarriesItsItemsInOrderAndAnEmptyObjectMeansNoUpdate)
{
    service.Script("/u", {{200, "{}"}});
    const Outcome got = Query();
    ASSERT_TRUE(got.finished);
    EXPECT_TRUE(got.reply.isEmpty());
    ASSERT_EQ(1u, service.requests().size());
    EXPECT_EQ("GET", service.requests()[0].method);
    // The whole path is compared, so the order of the items counts, as does the comma between the
    // server versions, which keep the order they were set in.
    EXPECT_EQ("/u?c=updates&m=updater&client=3501&server=3100,3000&os=linux&arch=i686&osversion=unknown&"
              "installer=portable",
              service.requests()[0].path);

    // No server versions still send the item, empty; a query in the address is replaced.
    querier.setServerVersions({});
    // The "old=1" must be gone from the request: the querier's items take the place of the query
    // and are not added to it.
    querier.setServerHost(QString::fromStdString(service.base() + "/u?old=1"));
    Query();
    EXPECT_EQ(
        "/u?c=updates&m=updater&client=3501&server=&os=linux&arch=i686&osversion=unknown&installer=portable",
        service.requests().back().path);
}

TEST_F(UpdateQuerierTest, WhatIsNoJsonObjectIsAnAppError)
{
    // Nested far deeper than Qt's JSON parser accepts, so the parser gives up on it, and the
    // querier must turn that into an ordinary error.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    // The last a well-formed object, but larger than any reply is held.
    for (const std::string& body : {std::string("[]"), std::string("42"), std::string("<html>hi</html>"),
                                    std::string(""), deep, "{\"a\": \"" + std::string(10 << 20, 'x') + "\"}x",
                                    "{\"a\": \"" + std::string(17 << 20, 'x') + "\"}"}) {
        // The status is 200 each time, so only the body can cause the error. One of the bodies is
        // an object of about 10 MiB with a stray "x" behind it, which spoils it as a whole.
        service.Script("/u", {{200, body}});
        const Outcome got = Query();
        // Only the first 40 characters go into a failure message, as some of the bodies are many
        // megabytes long.
        EXPECT_FALSE(got.finished) << body.substr(0, 40);
        EXPECT_EQ(UpdateQuerier::AppError, got.code);
        EXPECT_EQ("Response is not in Json format.", got.text);
    }
}

TEST_F(UpdateQuerierTest, FailuresAreClassified)
{
    // The body would be a valid reply, so this shows that the status is judged before the content.
    service.Script("/u", {{404, "{}"}});
    EXPECT_EQ(UpdateQuerier::HttpError, Query().code);
    EXPECT_EQ("Request failed since http error.", outcome.text);

    service.Script("/u", {dvtest::UpdateAnswer::Closed()});
    EXPECT_EQ(UpdateQuerier::NetworkError, Query().code);

    // Nobody listens on this port, so the connection itself fails.
    querier.setServerHost(QString("https://localhost:%1/u").arg(dvtest::FreePort()));
    EXPECT_EQ(UpdateQuerier::NetworkError, Query().code);
    EXPECT_EQ("Request failed since network error.", outcome.text);
    // The server address is still the dead one, but the proxy is met first, so its failure is the
    // one reported. It comes last because the proxy stays set on the querier.
    querier.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", dvtest::FreePort()));
    EXPECT_EQ(UpdateQuerier::ProxyError, Query().code);
    EXPECT_EQ("Request failed since proxy error.", outcome.text);
}

TEST_F(UpdateQuerierTest, ASilentServerTimesOutAsANetworkOrProxyError)
{
    dvtest::SilentListener silent;
    // 300 ms is far below the 10 s that RunUntil waits, so it is the querier's own timeout that
    // ends the query.
    querier.setTimeout(300);
    querier.setServerHost(QString("https://localhost:%1/u").arg(silent.port()));
    EXPECT_EQ(UpdateQuerier::NetworkError, Query().code);
}

TEST_F(UpdateQuerierTest, OnlyAVerifiedHttpsServiceIsAsked)
{
    service.Script("/u", {{200, R"({"updater": {}})"}});
    dvtest::UpdateService plain;
    plain.Script("/u", {{200, "{}"}});
    querier.setServerHost(QString::fromStdString(plain.base() + "/u"));
    // Plain HTTP is turned down without a request, and so falls into none of the network, proxy or
    // HTTP classes.
    EXPECT_EQ(UpdateQuerier::UnknownError, Query().code);
    EXPECT_TRUE(plain.requests().empty());

    const auto& certs = dvtest::TestCertificates::Get();
    dvtest::UpdateService self_signed(certs.selfCert(), certs.selfKey());
    dvtest::UpdateService elsewhere(certs.elsewhereCert(), certs.elsewhereKey());
    for (const dvtest::UpdateService* other : {&self_signed, &elsewhere}) {
        querier.setServerHost(QString::fromStdString(other->base() + "/u"));
        EXPECT_FALSE(Query().finished);
        // The query string must not reach a server whose certificate fails the check, so the
        // refusal has to come during the TLS handshake.
        EXPECT_TRUE(other->requests().empty());
    }
}

TEST_F(UpdateQuerierTest, TheQueryGoesThroughAnAuthenticatingProxy)
{
    if (!dvtest::TinyproxyInstalled())
        GTEST_SKIP() << "tinyproxy is not installed";
    dvtest::Tinyproxy proxy("dv", "s3cret");
    ASSERT_TRUE(proxy.Ready());
    service.Script("/u", {{200, R"({"updater": {"name": "u.sh"}})"}});
    // The refused password comes first and the same querier is used again, so a failed login must
    // not spoil the query after it.
    querier.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port(), "dv", "wrong"));
    EXPECT_EQ(UpdateQuerier::ProxyError, Query().code);
    querier.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.port(), "dv", "s3cret"));
    const Outcome got = Query();
    ASSERT_TRUE(got.finished);
    EXPECT_EQ("u.sh", got.reply.value("updater").toObject().value("name").toString());
}

TEST_F(UpdateQuerierTest, AProxyAtAnIPv6AddressIsReached)
{
    if (!dvtest::TinyproxyInstalled())
        GTEST_SKIP() << "tinyproxy is not installed";
    // Started without a user name and password and bound to the IPv6 loopback; where that can't be
    // done the proxy never gets ready and the test is skipped.
    dvtest::Tinyproxy proxy("", "", 0, "::1");
    if (!proxy.Ready())
        GTEST_SKIP() << "no IPv6 loopback here";
    service.Script("/u", {{200, R"({"updater": {"name": "u.sh"}})"}});
    // The address is given bare, without the brackets it needs inside a URL, so whoever builds the
    // proxy's URL has to add them.
    querier.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "::1", proxy.port()));
    const Outcome got = Query();
    ASSERT_TRUE(got.finished) << got.code;
    EXPECT_EQ("u.sh", got.reply.value("updater").toObject().value("name").toString());
}

} // namespace
