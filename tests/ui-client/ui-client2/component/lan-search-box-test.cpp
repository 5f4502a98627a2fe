// The server address box's LAN search, between the test's own network and
// a second one where a stand-in server answers: nothing leaves the machine.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <gtest/gtest.h>

#include "tests/support/lan-responder.h"
#include "tests/support/private-network.h"
#include "tests/ui-client/ui-client2/component/widgets-fixture.h"
#include "ui-client/ui-client2/component/quil-combo-box.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"

namespace {

class LanSearchBoxTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so no test meets a
        // null box.
        if (!g_private_network)
            GTEST_SKIP() << "no network of the test's own here (neither root nor a user namespace)";
        ASSERT_TRUE(peer.ok());
        // The link of an earlier test may still be going with its network.
        static int serial = 0;
        const std::string link = "dv" + std::to_string(serial++);
        ASSERT_TRUE(peer.Link(link, "10.1.0.1/24", link + "p", "10.1.0.2/24"));
        // With "replace" this also works when the default route of an earlier link is still there,
        // where "add" would fail.
        ASSERT_TRUE(dvtest::RunIp({"route", "replace", "default", "dev", link}));
        // The window owns the box as its parent and deletes it.
        box = new BHListComboBox(&window);
        box->resize(300, 32);
        window.resize(400, 200);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Opens the list; whether the sheet "Searching..." was up meanwhile.
    bool Open()
    {
        // showPopup returns only when the search is over but handles events meanwhile, so the
        // timer fires inside that call. Every 100 ms it looks for a visible sheet, and one
        // sighting is enough to keep the flag true. The timer dies with this function, so its
        // lambda never outlives the locals it refers to.
        bool searching = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (const QuilMessageSheet* sheet : window.findChildren<QuilMessageSheet*>())
                for (const QLabel* label : sheet->findChildren<QLabel*>())
                    searching = searching || (sheet->isVisible() && label->text().contains("Searching..."));
        });
        look.start(100);
        box->showPopup();
        return searching;
    }

    QStringList Items() const
    {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i) + "=" + box->itemData(i).toString();
        return items;
    }

    dvtest::PeerNetwork peer;
    QWidget window;
    BHListComboBox* box = nullptr;
};

TEST_F(LanSearchBoxTest, ListsEachServerOnceUnderTheSearchingSheet)
{
    // This entry is gone from the list checked below: a search replaces what the box held.
    box->addItem("typed by hand");
    // Both answers come from one address, and the first name to arrive is the one listed.
    dvtest::LanResponder responder(&peer, {dvtest::LanAnswer("nas-1"), dvtest::LanAnswer("nas-1-again")});
    ASSERT_TRUE(responder.ok());
    QElapsedTimer opening;
    opening.start();
    EXPECT_TRUE(Open());
    const double took = opening.elapsed() / 1000.0;
    EXPECT_EQ(Items(), QStringList{"10.1.0.2(nas-1)=10.1.0.2"});
    EXPECT_TRUE(box->view()->isVisible()) << "the list opens in the active window";
    box->hidePopup();
    // findChildren returns hidden sheets too, so the sheet has to be deleted and not merely
    // hidden.
    EXPECT_TRUE(window.findChildren<QuilMessageSheet*>().isEmpty());

    const std::vector<dvtest::LanDatagram> got = responder.Stop();
    ASSERT_EQ(got.size(), 1u) << "one datagram per search";
    const std::vector<dvtest::LanField> fields = dvtest::LanFields(got.front().bytes);
    std::vector<int> ids;
    for (const dvtest::LanField& field : fields)
        ids.push_back(field.id);
    // The order counts as well as the set: the fields are compared in the sequence in which the
    // datagram carries them.
    EXPECT_EQ(ids, (std::vector<int>{PKT_ID_FINDHOST_VERSION, PKT_ID_INFORMATION_TIMEOUT, PKT_ID_PACKET_TYPE,
                                     PKT_ID_SRC_NIC_MAC}));
    EXPECT_GE(took, 4.0) << "answers are taken for the whole 4 s";
    RecordProperty("opening_seconds", std::to_string(took));
}

TEST_F(LanSearchBoxTest, BadAnswersAreDroppedOrShownAsPlainTextOncePerAddress)
{
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    dvtest::LanBytes noise(700);
    for (unsigned char& byte : noise)
        byte = static_cast<unsigned char>(random());
    const dvtest::LanBytes whole = dvtest::LanAnswer("nas-2", PKT_ID_PTYPE_BROADCAST_RESPONSE, "10.1.0.9");
    const dvtest::LanBytes truncated(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
    dvtest::LanBytes oversized = whole;
    // The padding goes after a complete answer, so the beginning still reads as a well-formed one.
    oversized.resize(70000 - 28, 0x41);
    std::vector<dvtest::LanBytes> answers{
        noise,
        truncated,
        oversized,
        dvtest::LanAnswer(std::string(5000, 'x'), PKT_ID_PTYPE_BROADCAST_RESPONSE, "10.1.0.3"),
        dvtest::LanAnswer("<b>bold</b>\x01\x1b[31m\t", PKT_ID_PTYPE_BROADCAST_RESPONSE, "10.1.0.4"),
        dvtest::LanAnswer("a query", PKT_ID_PTYPE_BROADCAST_QUERY, "10.1.0.5"),
        dvtest::LanAnswer("junior", PKT_ID_PTYPE_BROADCAST_JUNIOR_RESPONSE, "10.1.0.6"),
        dvtest::LanAnswer("again", PKT_ID_PTYPE_BROADCAST_RESPONSE, "10.1.0.6"),
    };
    // A thousand servers answering at once.
    for (int i = 0; i < 1000; ++i)
        answers.push_back(
            dvtest::LanAnswer("n" + std::to_string(i), PKT_ID_PTYPE_BROADCAST_RESPONSE,
                              "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)));
    dvtest::LanResponder responder(&peer, answers);
    ASSERT_TRUE(responder.ok());
    Open();
    const QStringList items = Items();
    responder.Stop();
    // At least the three entries looked up by name below: the long name, the one with markup and
    // the junior.
    ASSERT_GE(items.size(), 3);
    EXPECT_FALSE(items.join("\n").contains("a query"));
    QSet<QString> addresses;
    for (int i = 0; i < box->count(); ++i) {
        const QString address = box->itemData(i).toString();
        EXPECT_FALSE(addresses.contains(address)) << address.toStdString();
        addresses.insert(address);
        for (const QChar c : box->itemText(i))
            EXPECT_NE(c.category(), QChar::Other_Control) << box->itemText(i).toStdString();
    }
    // The name of 5000 characters is cut to 35.
    EXPECT_TRUE(items.contains("10.1.0.3(" + QString(35, 'x') + ")=10.1.0.3"))
        << items.join("\n").toStdString();
    // The bytes 0x01 and 0x1b and the tab are taken out, while "[31m" stays because it is
    // printable. The tags stay too, as literal text.
    EXPECT_TRUE(items.contains("10.1.0.4(<b>bold</b>[31m)=10.1.0.4"))
        << items.mid(0, 8).join("\n").toStdString();
    EXPECT_TRUE(items.contains("10.1.0.6(junior)=10.1.0.6"));
    // Whatever of the thousand the socket's buffer held, once each.
    EXPECT_GT(addresses.size(), 3);
}

} // namespace
