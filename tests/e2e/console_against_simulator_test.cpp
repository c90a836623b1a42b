// The console's real widgets, clicked through Qt's test API, against the
// simulated relay server and modules: in process on the console's clock, and
// through the real sockets of both.
#include "simulator/relay_simulator.h"
#include "simulator/sim_server.h"
#include "support/child_process.h"
#include "support/console_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Starting the console is left to each test, so f is null until start() is called.
struct EndToEnd : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;

    void SetUp() override
    {
        // The module is known before any console runs, and the simulator answers by itself, so no
        // test here has to supply a reply by hand.
        console.sim.add_module("00042", "secret");
        console.answering = true;
    }

    void start() { f = &console.start(); }

    // Clicks a button and waits for the reply to be handled.
    bool click(QPushButton* button)
    {
        bool handled = false;
        // Connected before the click, so a reply handled during the click still counts. The lambda
        // refers to a local, which is why it is disconnected before returning, also after a
        // timeout.
        auto c = QObject::connect(f, &Form1::replyHandled, [&handled] { handled = true; });
        QTest::mouseClick(button, Qt::LeftButton);
        const bool ok = wait_for([&handled] { return handled; });
        QObject::disconnect(c);
        return ok;
    }

    void type(QLineEdit* box, const QString& text)
    {
        box->clear();
        box->setFocus();
        // Real key events go through the box's own input handling, which setText would bypass.
        QTest::keyClicks(box, text);
    }

    void log_in(const char* id, const char* password)
    {
        type(control<QLineEdit>(*f, "idtext"), S(id));
        type(control<QLineEdit>(*f, "kytext"), S(password));
        // Waits for an answer of whatever kind, a refusal included, so the callers check Label_dl
        // for the outcome. A failure here ends only this helper, not the test that called it.
        ASSERT_TRUE(click(control<QPushButton>(*f, "commandbutton_dl")));
    }
};

TEST_F(EndToEnd, LoginRightWrongAndUnknown)
{
    start();
    log_in("00042", "secret");
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("登录云服务成功"));
    log_in("00042", "nope");
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("密码错误！"));
    log_in("00099", "secret");
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("找不到模块"));
    // The list spans all three logins: the successful one must have added no message.
    EXPECT_EQ(console.messages->texts,
              (QStringList{S("密码错误，请检查！"), S("找不到模块，请检查模块是否良好在线！")}));
}

TEST_F(EndToEnd, SwitchCommandsAndTheStatesShown)
{
    start();
    log_in("00042", "secret");
    ASSERT_TRUE(click(control<QPushButton>(*f, "Command_ONALL")));
    for (QLabel* l : controls<QLabel>(*f, "Labeljk", 8))
        EXPECT_EQ(l->text(), S("通电"));
    ASSERT_TRUE(click(control<QPushButton>(*f, "Command_off", 2)));
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 2)->text(), S("断电"));
    // The neighbour is checked too, to show that only the addressed switch went off.
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 3)->text(), S("通电"));
    ASSERT_TRUE(click(control<QPushButton>(*f, "Command_F", 4)));
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 4)->text(), S("点动"));
    // Timer mode for switch 1: on Sunday at 08:05 the schedule's last slot
    // that has passed is 07:00, on.
    ASSERT_TRUE(click(control<QPushButton>(*f, "Commandds")));
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 0)->text(), S("定时通电"));
    // Half past twelve on the same day is past the 12:00 slot and past the end of the jog. The
    // labels follow only with the next reply, hence the query.
    console.clock_time = QDateTime(QDate(2025, 3, 9), QTime(12, 30));
    ASSERT_TRUE(click(control<QPushButton>(*f, "Command_CX")));
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 0)->text(), S("定时断电")); // 12:00, off
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 4)->text(), S("断电")); // the jog is over
    ASSERT_TRUE(click(control<QPushButton>(*f, "Command_OFFALL")));
    for (QLabel* l : controls<QLabel>(*f, "Labeljk", 8))
        EXPECT_EQ(l->text(), S("断电"));
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("控制成功"));
}

TEST_F(EndToEnd, StatusQueryShowsInputsTemperatureHumidity)
{
    start();
    log_in("00042", "secret");
    ASSERT_TRUE(click(control<QPushButton>(*f, "Command_CX")));
    // 8 input letters, 4 digits of temperature, 2 of humidity and 8 channels of 4 digits make 46.
    EXPECT_EQ(f->state().wb.size(), 46);
    EXPECT_TRUE(control<QLabel>(*f, "Label_wd")->text().contains(QRegularExpression("^温度:\\d{3}\\.\\d$")))
        << control<QLabel>(*f, "Label_wd")->text().toStdString();
    EXPECT_TRUE(control<QLabel>(*f, "Label_sd")->text().contains(QRegularExpression("^湿度:\\d{2}%$")))
        << control<QLabel>(*f, "Label_sd")->text().toStdString();
    for (int k = 0; k < 8; ++k) {
        // The channels begin after the first 14 characters, so channel 2 is read from position 22.
        EXPECT_EQ(control<QLineEdit>(*f, "Textadda", k)->text(), f->state().wb.mid(14 + 4 * k, 4));
        // Without calibration the result is the raw number less its leading zeros: 0231 shows as
        // 231.
        EXPECT_EQ(control<QLineEdit>(*f, "Textjg", k)->text(),
                  QString::number(control<QLineEdit>(*f, "Textadda", k)->text().toInt()))
            << k;
    }
    // A calibrated channel: (raw + offset) x ratio.
    type(control<QLineEdit>(*f, "Textcs", 2), "-100");
    type(control<QLineEdit>(*f, "Textbl", 2), "0.5");
    // The result is worked out when a reply comes, so new factors need another query. The check
    // reads the raw value after it, so a changed reading does no harm: 300 would give (300 - 100)
    // x 0.5 = 100.
    ASSERT_TRUE(click(control<QPushButton>(*f, "Command_CX")));
    EXPECT_EQ(control<QLineEdit>(*f, "Textjg", 2)->text().toDouble(),
              (control<QLineEdit>(*f, "Textadda", 2)->text().toInt() - 100) * 0.5);
}

TEST_F(EndToEnd, ScheduleQueryEditWriteAndQueryAgain)
{
    start();
    log_in("00042", "secret");
    // Aims at the button's indicator near the left edge. The middle of a wide widget can lie
    // beyond its text, where a click has no effect.
    QTest::mouseClick(control<QRadioButton>(*f, "Optionkg", 2), Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_EQ(schedule_of(*f).selected_switch(), S("2"));
    ASSERT_TRUE(click(control<QPushButton>(*f, "Commandcx")));
    // 7 days of 4 slots, each with 4 digits of time and a flag, make 140 characters, 20 to a day.
    ASSERT_EQ(f->state().jt.size(), 140);
    const QString before = f->state().jt;

    type(control<QLineEdit>(*f, "Texth", 1), "06");
    type(control<QLineEdit>(*f, "Textm", 1), "45");
    QTest::mouseClick(control<QCheckBox>(*f, "Checkkg", 1), Qt::LeftButton, {}, QPoint(6, 8));
    // The click flips whatever the query had loaded, so the expected flag is read back rather than
    // assumed.
    const bool flag = control<QCheckBox>(*f, "Checkkg", 1)->isChecked();
    ASSERT_TRUE(click(control<QPushButton>(*f, "Commandws")));

    // A second query fetches the schedule the simulator has stored, so the comparison does not
    // rest on what the console had in its boxes.
    ASSERT_TRUE(click(control<QPushButton>(*f, "Commandcx")));
    const QString after = f->state().jt;
    ASSERT_EQ(after.size(), 140);
    // The edit lands in the day shown, and only there.
    const int day = schedule_of(*f).weekday();
    // weekday() counts from 1 and slot 1 is the second of its day: day 3 gives 20 x 2 + 5 = 45.
    // The five characters there are the time and Y or B, such as 0645Y.
    EXPECT_EQ(after.mid(20 * (day - 1) + 5, 5), S("0645") + (flag ? u'Y' : u'B'));
    EXPECT_EQ(after.left(20 * (day - 1)), before.left(20 * (day - 1)));
    EXPECT_EQ(after.mid(20 * day), before.mid(20 * day));
    EXPECT_EQ(control<QLineEdit>(*f, "Texth", 1)->text() + control<QLineEdit>(*f, "Textm", 1)->text(), S("0645"));
}

TEST_F(EndToEnd, RemoteKeysAndTheAirConditionerState)
{
    start();
    log_in("00042", "secret");
    // The chosen room goes out with the following requests, and the air conditioner's state is
    // kept for each room.
    QTest::mouseClick(control<QRadioButton>(*f, "Optionrm", 2), Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_TRUE(click(control<QPushButton>(*f, "command_ac", 5))); // 微热
    EXPECT_EQ(control<QGroupBox>(*f, "Frame_kt")->title(), S("空调状态:微热"));
    ASSERT_TRUE(click(control<QPushButton>(*f, "Commandtv", 0)));
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("控制成功"));
    EXPECT_EQ(control<QGroupBox>(*f, "Frame_kt")->title(),
              S("空调状态:微热")); // the room's air conditioner is still warming
    QTest::mouseClick(control<QRadioButton>(*f, "Optionrm", 0), Qt::LeftButton, {}, QPoint(6, 8));
    // Choosing a room asks for nothing by itself; the title follows with the reply to this query.
    ASSERT_TRUE(click(control<QPushButton>(*f, "Command_CX")));
    EXPECT_EQ(control<QGroupBox>(*f, "Frame_kt")->title(), S("空调状态:关机")); // another room's is off
}

TEST_F(EndToEnd, PasswordChangeThenLoginWithTheNewPassword)
{
    start();
    log_in("00042", "secret");
    type(control<QLineEdit>(*f, "nkytext"), "fresh1");
    type(control<QLineEdit>(*f, "nkytext2"), "fresh1");
    ASSERT_TRUE(click(control<QPushButton>(*f, "command_gm")));
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("密码修改成功！请用新密码登录！"));
    // The console has put the new password into the login box, so the login below works without
    // typing it.
    EXPECT_EQ(control<QLineEdit>(*f, "kytext")->text(), S("fresh1"));
    EXPECT_EQ(console.sim.password_of("00042"), S("fresh1"));
    ASSERT_TRUE(click(control<QPushButton>(*f, "commandbutton_dl")));
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("登录云服务成功"));
}

TEST_F(EndToEnd, ALostReplyLeavesQuestionMarksAndTheNextCommandWorks)
{
    start();
    // A loss of 1.0 drops every datagram.
    console.link().set_loss(1.0);
    QSignalSpy handled(f, &Form1::replyHandled);
    QTest::mouseClick(control<QPushButton>(*f, "Command_n", 0), Qt::LeftButton);
    // The condition is never true, so this merely runs the event loop for 100 ms and gives a stray
    // reply time to show up.
    wait_for([] { return false; }, 100);
    EXPECT_EQ(handled.size(), 0);
    // Just the request is lost; it never reached the simulator, so there was no answer to lose.
    EXPECT_EQ(console.link().lost_count(), 1);
    // The marks are set when the request goes out, so they stay if nothing comes back.
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 0)->text(), S("?"));
    EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), S("?"));

    // The network recovers: the next command gets its answer.
    console.link().set_loss(0);
    // The account is typed only now: the lost request needed none, while this one must be
    // accepted.
    type(control<QLineEdit>(*f, "idtext"), "00042");
    type(control<QLineEdit>(*f, "kytext"), "secret");
    ASSERT_TRUE(click(control<QPushButton>(*f, "Command_n", 0)));
    EXPECT_EQ(control<QLabel>(*f, "Labeljk", 0)->text(), S("通电"));
}

// The same console on its UDP socket, against the simulator's own socket.
TEST(EndToEndOverUdp, LoginAndStatusThroughBothSockets)
{
    RelaySimulator sim;
    sim.add_module("00042", "secret");
    SimServer server(sim, SimServer::Options{});
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    ConsoleFixture console;
    // The transport, the port and the stored account are all set before start(), so the form comes
    // up with the login filled in and nothing has to be typed.
    console.over_udp = true;
    console.server_port = server.port();
    write_setting(console.base(), "id.txt", "00042");
    write_setting(console.base(), "ky.txt", "secret");
    Form1& f = console.start();
    for (const char* button : {"commandbutton_dl", "Command_CX"}) {
        QSignalSpy handled(&f, &Form1::replyHandled);
        QTest::mouseClick(control<QPushButton>(f, button), Qt::LeftButton);
        // A new spy for each button makes the count start at 0, so the wait cannot be met by the
        // reply to the previous click.
        ASSERT_TRUE(wait_for([&] { return handled.size() == 1; })) << button;
    }
    // The status query came last, and its answer has replaced the login text.
    EXPECT_EQ(control<QLabel>(f, "Label_dl")->text(), S("控制成功"));
    EXPECT_EQ(f.state().wb.size(), 46);
    EXPECT_TRUE(console.messages->texts.isEmpty());
}

// The simulator as the operator runs it: a process with accounts on its
// command line, which answers, logs one safe line per datagram with the
// passwords masked, and stops on SIGTERM.
TEST(SimulatorProcess, AnswersLogsMaskedAndStopsOnSigterm)
{
    QProcess sim;
    support::end_with_test(sim);
    sim.start(QStringLiteral(NORVIK_SIM_PATH), {"--listen", "127.0.0.1:0", "--module", "00007:topsecret"});
    ASSERT_TRUE(sim.waitForStarted());
    QByteArray log;
    // The output is gathered inside the condition. " module(s)" follows the port on the line, so
    // once it is there the port is complete.
    ASSERT_TRUE(wait_for([&] { return (log += sim.readAllStandardOutput()).contains(" module(s)"); }, 5000));
    const QRegularExpressionMatch listening =
        QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+) ")).match(QString::fromUtf8(log));
    ASSERT_TRUE(listening.hasMatch()) << log.toStdString();
    const quint16 port = static_cast<quint16>(listening.captured(1).toUInt());

    QUdpSocket client;
    ASSERT_TRUE(client.bind(QHostAddress::LocalHost, 0));
    QByteArray reply;
    for (int attempt = 0; attempt < 5 && reply.isEmpty(); ++attempt) {
        client.writeDatagram("(|SLLD|ID00007|KYtopsecret|JK|JT|KT|TV|JF|RM00|TM2503090805031|)",
                             QHostAddress::LocalHost, port);
        if (wait_for([&] { return client.hasPendingDatagrams(); }, 1000))
            reply = client.receiveDatagram().data();
    }
    EXPECT_TRUE(reply.startsWith("(|SLLD|")) << reply.toStdString();
    // A datagram that would clear the terminal and set its title.
    client.writeDatagram("not a frame\x1b[2J\x1b]0;owned\a\r\n", QHostAddress::LocalHost, port);
    // Gives the simulator time to read and log the datagram before it is told to stop.
    wait_for([] { return false; }, 200);

    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(5000));
    // A process killed by the signal would count as crashed, so a normal exit with 0 shows that
    // SIGTERM was handled.
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    // Read after the end, so the last lines, "stopped" among them, are included.
    log += sim.readAllStandardOutput();
    // Three stars stand for the nine characters of topsecret, so the log does not give away the
    // length.
    EXPECT_TRUE(log.contains("|KY***|JK|")) << log.toStdString();
    EXPECT_FALSE(log.contains("topsecret"));
    EXPECT_TRUE(log.contains("<- 127.0.0.1:") && log.contains("-> 127.0.0.1:")) << log.toStdString();
    // Each control byte is written as a visible escape, the line break too, so one datagram cannot
    // spread over several log lines.
    EXPECT_TRUE(log.contains("not a frame\\e[2J\\e]0;owned\\a\\r\\n [not understood, no reply]\n"))
        << log.toStdString();
    // The raw bytes must be gone as well. A plain newline is not looked for, since it ends each
    // log line.
    EXPECT_FALSE(log.contains('\x1b') || log.contains('\a') || log.contains('\r'));
    EXPECT_TRUE(log.contains("stopped"));
}

} // namespace
