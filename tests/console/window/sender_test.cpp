/*
 * Checks in which order Sender shows, sends and reports. The hooks and the fake link all append to
 * one list, so a single comparison covers what happened and in what sequence. The clock hook
 * stands still, which makes the request text a constant.
 */
#include "console/window/sender.h"

#include "protocol/form_state.h"
#include "protocol/link.h"
#include "support/window_support.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// A link that writes each datagram into the shared log and fails on demand.
class LoggingLink final : public Link {
public:
    explicit LoggingLink(QStringList& log) : m_log(log) { }

    void reopen(const QString&, qint64) override { }
    bool ready() const override { return open; }
    quint16 localPort() const override { return 0; }
    QString bindError() const override { return {}; }
    // The attempt is logged before the result is returned, so a failing send leaves its line too.
    // An empty string means success.
    QString send(const QByteArray& datagram) override
    {
        m_log << "send " + QString::fromUtf8(datagram);
        return failure;
    }

    bool open = true;
    QString failure;

private:
    QStringList& m_log;
};

struct SenderTest : ::testing::Test {
    SenderTest()
    {
        state.sl = "LK";
        state.id = "12345";
        state.ky = "pw";
        state.rm = "00";
    }

    // The hooks capture this fixture, so a Sender made here must not outlive it.
    Sender make()
    {
        Sender::Hooks hooks;
        // This time gives 250309 and 080503, the digits that open the TM field of kRequest.
        hooks.clock = [] { return QDateTime(QDate(2025, 3, 9), QTime(8, 5, 3)); };
        hooks.show = [this](const QString& text) { log << "show " + text; };
        hooks.message = [this](const QString& text) { log << "message " + text; };
        hooks.beforeRequest = [this] { log << "before"; };
        hooks.afterRequest = [this] { log << "after"; };
        return Sender(state, link, std::move(hooks));
    }

    FormState state;
    QStringList log;
    // Declared after log, since members are built in order and the link binds a reference to it.
    LoggingLink link{log};
};

const QString kRequest = "(|SLLK|ID12345|KYpw|JK|JT|KT|TV|JF|RM00|TM2503090805031|)";
// One star for each character: pw becomes two, and new in the cases below becomes three.
const QString kRequestShown = "(|SLLK|ID12345|KY**|JK|JT|KT|TV|JF|RM00|TM2503090805031|)";

// Whatever the order of show and send, a failure is told once, after both,
// and the frame is shown masked but sent as it stands.
TEST_F(SenderTest, AFailedSendIsToldAfterTheFrameIsShownAndSent)
{
    const request::Frame own = request::own(state, {{"SL", "LE"}, {"KY", "pw"}, {"OY", "new"}});
    const struct {
        const char* name;
        std::function<void(Sender&)> act;
        QStringList expected;
    } cases[] = {
        {"data_rx",
         [](Sender& s) { s.request(); },
         {"before", "show " + kRequestShown, "send " + kRequest, "after", "message down"}},
        {"show then send",
         [&](Sender& s) { s.send(own, Sender::Order::ShowThenSend); },
         {"show (|SLLE|KY**|OY***|)", "send (|SLLE|KYpw|OYnew|)", "message down"}},
        {"send then show",
         [&](Sender& s) { s.send(own, Sender::Order::SendThenShow); },
         {"send (|SLLE|KYpw|OYnew|)", "show (|SLLE|KY**|OY***|)", "message down"}},
        {"a command",
         [](Sender& s) { s.command([](FormState& st) { st.sl = "LD"; }); },
         {"before", "show " + QString(kRequestShown).replace("SLLK", "SLLD"),
          "send " + QString(kRequest).replace("SLLK", "SLLD"), "after", "message down"}},
    };
    for (const auto& c : cases) {
        log.clear();
        link.failure = "down";
        // The same sender serves both runs, which shows that a failed send does not block the next
        // one.
        Sender sender = make();
        c.act(sender);
        EXPECT_EQ(log, c.expected) << c.name;

        // Sent: the same steps, and nothing told.
        log.clear();
        link.failure.clear();
        c.act(sender);
        QStringList quiet = c.expected;
        // Every expected list ends with "message down", the one line a successful send must not
        // add.
        quiet.removeLast();
        EXPECT_EQ(log, quiet) << c.name;
    }
}

TEST_F(SenderTest, ACommandWithoutTheLinkTellsTheOperatorAndChangesNothing)
{
    // The refusal comes before any step of a command: the callback is not run, the before hook is
    // not called, the held jt stays and no time is stamped into tm.
    link.open = false;
    state.jt = "held";
    Sender sender = make();
    bool filled = false;
    sender.command([&](FormState&) { filled = true; });
    EXPECT_FALSE(filled);
    EXPECT_EQ(log, QStringList{"message " + S("链接不小心丢了，重启软件试试吧")});
    EXPECT_EQ(state.jt, "held");
    EXPECT_TRUE(state.tm.isEmpty());
}

// Once refused, a request is still shown, but only the refusal is told and
// nothing reaches the link.
TEST_F(SenderTest, ARefusedSenderShowsButNeverSends)
{
    Sender sender = make();
    // Unlike a failed send, this refusal lasts: both calls below report it. The link itself is
    // open and would succeed, so the absent send lines are due to the refusal alone.
    sender.refuse_all("no codec");
    sender.request();
    // Even in the order that sends first, the frame is shown before the refusal is told.
    sender.send(request::own(state, {{"SL", "LE"}}), Sender::Order::SendThenShow);
    EXPECT_EQ(log, (QStringList{"before", "show " + kRequestShown, "after", "message no codec", "show (|SLLE|)",
                                "message no codec"}));
}

} // namespace
