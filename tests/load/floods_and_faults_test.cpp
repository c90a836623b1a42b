// Floods, odd datagrams and damaged settings folders: bounded counts, loopback only.
#include "console/window/colours.h"
#include "network/udp_link.h"
#include "support/console_fixture.h"
#include "support/scripted_resolver.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringEncoder>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Sends `count` datagrams from `from` to the console's port as fast as the
// socket takes them, on a thread of its own so the console handles them
// while they come.
void flood(const QHostAddress& from, quint16 to, int count, const std::function<QByteArray(int)>& datagram,
           std::atomic<bool>& done)
{
    // The thread copies its arguments but shares done by reference. It is detached, so done has to
    // outlive it: the tests wait for done before they go on.
    std::thread([=, &done] {
        QUdpSocket s;
        s.bind(from, 0);
        for (int i = 0; i < count; ++i)
            s.writeDatagram(datagram(i), QHostAddress::LocalHost, to);
        // done says that the sending is over, not that the datagrams were handled, so the tests
        // keep waiting for a while after it.
        done = true;
    }).detach();
}

struct Load : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;
    void SetUp() override
    {
        console.over_udp = true;
        f = &console.start();
    }
};

TEST_F(Load, AFloodFromTheRelayIsHandledInOrderWithABoundedQueue)
{
    constexpr int kCount = 50000;
    std::vector<int> handled;
    qsizetype mostQueued = 0;
    // Each reply carries its number in the JK field, so the state after handling tells which
    // datagram it was.
    QObject::connect(f, &Form1::replyHandled, [&] {
        handled.push_back(f->state().jk.toInt());
        mostQueued = std::max(mostQueued, f->link().queued());
    });
    std::atomic<bool> done{false};
    flood(
        console.peer.address(), console.console_port(), kCount,
        [](int i) { return "(|SLYK|JK" + QByteArray::number(i) + "|)"; }, done);
    ASSERT_TRUE(wait_for([&] { return done.load(); }, 60000));
    wait_for([&] { return f->link().queued() == 0; }, 10000);

    // The flood is over: the next reply is the one shown.
    console.reply("(|SLYK|JK" + QByteArray::number(kCount) + "|)");
    ASSERT_FALSE(handled.empty());
    RecordProperty("handled", static_cast<int>(handled.size()));
    // kCount is one above the last number of the flood, 49999, so this reply cannot be confused
    // with one of the flood's.
    EXPECT_EQ(handled.back(), kCount);
    EXPECT_EQ(control<QPlainTextEdit>(*f, "texttx")->toPlainText(), S("(|SLYK|JK%1|)").arg(kCount));
    // Sorted and without equal neighbours together mean strictly rising: order is kept and nothing
    // is handled twice. Gaps are allowed, since UDP and a full queue can both lose datagrams.
    EXPECT_TRUE(std::is_sorted(handled.begin(), handled.end()));
    EXPECT_EQ(std::adjacent_find(handled.begin(), handled.end()), handled.end()); // none twice
    RecordProperty("most queued", static_cast<int>(mostQueued));
    RecordProperty("dropped", static_cast<int>(f->link().dropped()));
}

TEST_F(Load, AFloodFromAForeignAddressChangesNothing)
{
    int handled = 0;
    QObject::connect(f, &Form1::replyHandled, [&] { ++handled; });
    std::atomic<bool> done{false};
    flood(
        QHostAddress("127.0.0.2"), console.console_port(), 50000, [](int) { return QByteArray("(|SLLO|JKZZZZZZZZ|)"); },
        done);
    ASSERT_TRUE(wait_for([&] { return done.load(); }, 60000));
    // A condition that is never true turns wait_for into a pause that keeps events running, so
    // late arrivals are dealt with before the checks.
    wait_for([] { return false; }, 200);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(f->link().queued(), 0);
    EXPECT_EQ(control<QPlainTextEdit>(*f, "texttx")->toPlainText(), S("Text1"));
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("未登录"));
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 0)->text(), S("?"));
    EXPECT_TRUE(console.messages->texts.isEmpty());
}

TEST(LinkQueue, WhileHeldTheQueueKeepsTheNewestUpToItsLimit)
{
    LoopbackPeer server;
    UdpLink link(0);
    QList<int> received;
    QObject::connect(&link, &UdpLink::datagramReceived, [&](const QByteArray& d) { received << d.toInt(); });
    link.reopen("127.0.0.1", server.port());
    // The link was made with port 0, which leaves the choice to the system, so the number to send
    // to is asked for after reopen().
    const quint16 local = link.localPort();
    link.hold();
    const int count = int(Link::kMaxQueued) + 500;
    for (int i = 0; i < count; ++i) {
        server.send_to(local, QByteArray::number(i));
        // Let the link read what came so far, before the socket's own buffer fills.
        if (i % 20 == 19 || i == count - 1) {
            // Queued and dropped together have to reach the number sent, i + 1. A datagram lost
            // before the link read it fails here instead of blurring the counts below.
            ASSERT_TRUE(wait_for([&] { return link.queued() + link.dropped() == i + 1; }, 2000)) << i;
        }
    }
    EXPECT_EQ(link.queued(), Link::kMaxQueued);
    // With 500 more than the limit, the oldest, 0 to 499, are dropped, and 500 to count - 1 are
    // delivered in order after release().
    EXPECT_EQ(link.dropped(), count - Link::kMaxQueued);
    link.release();
    ASSERT_TRUE(wait_for([&] { return link.queued() == 0; }, 5000));
    ASSERT_EQ(received.size(), Link::kMaxQueued);
    EXPECT_EQ(received.first(), count - int(Link::kMaxQueued));
    EXPECT_EQ(received.last(), count - 1);
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
}

TEST(LinkQueue, WhileANameIsLookedUpArrivalsWaitWithinTheLimit)
{
    ScriptedResolver resolver;
    LoopbackPeer server;
    UdpLink link(0, nullptr, resolver.lookup());
    QList<int> received;
    QObject::connect(&link, &UdpLink::datagramReceived, [&](const QByteArray& d) { received << d.toInt(); });
    // While relay.test has no address yet, the link cannot tell whether a datagram comes from the
    // relay, so it keeps arrivals queued instead of delivering them.
    link.reopen("relay.test", server.port());
    const quint16 local = link.localPort();
    const int count = int(UdpLink::kMaxQueued) + 500;
    for (int i = 0; i < count; ++i) {
        server.send_to(local, QByteArray::number(i));
        if (i % 20 == 19 || i == count - 1) {
            ASSERT_TRUE(wait_for([&] { return link.queued() + link.dropped() == i + 1; }, 2000)) << i;
        }
    }
    ASSERT_EQ(resolver.asks.size(), 1); // the first arrival started the lookup
    EXPECT_EQ(link.queued(), UdpLink::kMaxQueued);
    EXPECT_EQ(link.dropped(), count - UdpLink::kMaxQueued);
    EXPECT_TRUE(received.isEmpty());
    // The answer names the server's own address, so the waiting datagrams turn out to be the
    // relay's and are delivered.
    resolver.answer(0, {server.address().toString()});
    ASSERT_TRUE(wait_for([&] { return link.queued() == 0; }, 5000));
    ASSERT_EQ(received.size(), UdpLink::kMaxQueued);
    EXPECT_EQ(received.first(), count - int(UdpLink::kMaxQueued));
    EXPECT_EQ(received.last(), count - 1);
}

TEST_F(Load, OddRepliesAreHandledAndShownWhole)
{
    // The largest UDP payload, with the tags at its end.
    QByteArray big(65507, 'x');
    const QByteArray tail = "|SLYK|JKZZZZZZZZ|";
    // 65507 is 65535 less 20 bytes of IPv4 header and 8 of UDP header. The tail overwrites the
    // last bytes because appending it would make the datagram too large to send.
    big.replace(big.size() - tail.size(), tail.size(), tail);
    console.reply(big);
    EXPECT_EQ(control<QPlainTextEdit>(*f, "texttx")->toPlainText().size(), 65507);
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("控制成功"));
    // Index 7 belongs to the last of the eight letters, so the field was read right up to the end
    // of the datagram.
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 7)->text(), S("通电"));

    // Tags beyond what a 16-bit position could count.
    console.reply(QByteArray(40000, '.') + "|SLLD|JKAAAAAAAA|");
    // The 40000 filler bytes put the tags past 32767, the largest signed 16-bit number.
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("登录云服务成功"));
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 0)->text(), S("断电"));

    // Bytes that are not GBK are shown as replacement characters.
    console.reply("(|SLYK|JK\xff\xff|WB\xff|)");
    EXPECT_EQ(control<QPlainTextEdit>(*f, "texttx")->toPlainText(),
              S("(|SLYK|JK\xEF\xBF\xBD\xEF\xBF\xBD|WB\xEF\xBF\xBD|)"));
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 0)->text(), S("!"));

    // An empty datagram is a reply without fields.
    control<QLabel>(*f, "Label_dl")->setText("kept");
    console.reply(QByteArray());
    EXPECT_EQ(control<QPlainTextEdit>(*f, "texttx")->toPlainText(), QString());
    // The label was set by hand just before, so a reply without fields that wrote any result text
    // would be noticed.
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("kept"));
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 0)->text(), S("!"));
}

// -------------------------------------------------------------- settings

TEST(DamagedSettings, ASysThatCannotBeAFolderLeavesAWorkingConsoleThatSaysSo)
{
    ConsoleFixture console;
    console.aim_at_server = false;
    // A plain file takes the name of the settings folder before the console starts, so no setting
    // can be read from it and the default texts have to appear.
    QFile blocker(console.base() + "/sys");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    blocker.close();

    Form1& f = console.start();
    f.show();
    ASSERT_TRUE(wait_for([&] { return !console.messages->texts.isEmpty(); }));
    EXPECT_TRUE(console.messages->texts.join('\n').contains("sys")) << console.messages->texts.join('\n').toStdString();
    EXPECT_EQ(control<QLineEdit>(f, "serprotext")->text(), S("1080"));
    EXPECT_EQ(control<QLineEdit>(f, "Textbl", 0)->text(), S("1"));

    // Still a console: it sends, and an edit is reported once, not at every keystroke.
    control<QLineEdit>(f, "serprotext")->setText("1090");
    // Counted after the first edit and before the other two, which together may add one message at
    // most.
    const auto told = console.messages->texts.size();
    f.data_rx();
    EXPECT_FALSE(console.sent().isEmpty());
    control<QLineEdit>(f, "Textcs", 0)->setText("1");
    control<QLineEdit>(f, "Textcs", 0)->setText("12");
    wait_for([] { return false; }, 50);
    EXPECT_LE(console.messages->texts.size(), told + 1);
}

TEST(DamagedSettings, HugeAndBinaryFilesAreReadOnlyToTheirFirstLine)
{
    ConsoleFixture console;
    QDir(console.base()).mkpath("sys");
    {
        // The inner block ends before start(), so the files are closed and their buffers written
        // out when the console reads them.
        QFile huge(console.base() + "/sys/textadname0.txt");
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        huge.write(QByteArray(8 * 1024 * 1024, 'n')); // no line end at all
        QFile binary(console.base() + "/sys/textadname1.txt");
        ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end.
        binary.write(QByteArray("\x00\x01\xff\xfe", 4) + "\r\nsecond line\r\n");
        QFile ky(console.base() + "/sys/ky.txt");
        ASSERT_TRUE(ky.open(QIODevice::WriteOnly));
        ky.write("pass\r\nword\r\n");
    }
    Form1& f = console.start();
    EXPECT_GT(control<QLineEdit>(f, "Textadname", 0)->text().size(), 0);
    // The first line is the whole 8 MiB here, so reading has to be capped by length as well as by
    // line end.
    EXPECT_LE(control<QLineEdit>(f, "Textadname", 0)->text().size(), 64 * 1024);
    EXPECT_FALSE(control<QLineEdit>(f, "Textadname", 1)->text().contains("second"));
    EXPECT_EQ(control<QLineEdit>(f, "kytext")->text(), S("pass"));
    f.data_rx();
    EXPECT_FALSE(console.sent().isEmpty());
}

TEST(DamagedSettings, SavesLeaveNoHalfWrittenOrTemporaryFiles)
{
    ConsoleFixture console;
    Form1& f = console.start();
    for (int i = 0; i < 50; ++i)
        control<QLineEdit>(f, "Textadname", 4)->setText(QString(i + 1, QChar(0x6A21)));
    // Each edit makes the text one character longer; the file has to hold the last text of 50
    // alone, in GB18030 and ended by CR LF.
    EXPECT_EQ(read_setting(console.base(), "textadname4.txt"),
              QStringEncoder("GB18030").encode(QString(50, QChar(0x6A21))) + "\r\n");
    // Hidden files are listed too, so a temporary file left by one of the saves would push the
    // count above 28.
    EXPECT_EQ(QDir(console.base() + "/sys").entryList(QDir::Files | QDir::Hidden).size(), 28);
}

} // namespace
