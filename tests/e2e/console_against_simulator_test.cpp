// The console's real widgets, clicked through Qt's test API, against the
// simulator on a loopback port.
#include "simulator/relay_simulator.h"
#include "simulator/sim_server.h"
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
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString S(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

struct EndToEnd : ::testing::Test {
    RelaySimulator sim;
    SimServer::Options options;
    std::unique_ptr<SimServer> server;
    ConsoleFixture console;
    Form1* f = nullptr;

    void SetUp() override { sim.add_module("00042", "secret"); }

    void start()
    {
        server = std::make_unique<SimServer>(sim, options);
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        console.server_port = server->port();
        console.clock_time = QDateTime::currentDateTime();
        f = &console.start();
    }

    // Clicks a button and waits for the reply to be handled.
    bool click(QPushButton* button)
    {
        bool handled = false;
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
        QTest::keyClicks(box, text);
    }

    void log_in(const char* id, const char* password)
    {
        type(f->idtext, S(id));
        type(f->kytext, S(password));
        ASSERT_TRUE(click(f->commandbutton_dl));
    }
};

TEST_F(EndToEnd, LoginRightWrongAndUnknown)
{
    start();
    log_in("00042", "secret");
    EXPECT_EQ(f->Label_dl->text(), S("登录云服务成功"));
    log_in("00042", "nope");
    EXPECT_EQ(f->Label_dl->text(), S("密码错误！"));
    log_in("00099", "secret");
    EXPECT_EQ(f->Label_dl->text(), S("找不到模块"));
    EXPECT_EQ(console.messages->texts,
              (QStringList{S("密码错误，请检查！"), S("找不到模块，请检查模块是否良好在线！")}));
}

TEST_F(EndToEnd, SwitchCommandsAndTheStatesShown)
{
    start();
    log_in("00042", "secret");
    ASSERT_TRUE(click(f->Command_ONALL));
    for (QLabel* l : f->Labeljk)
        EXPECT_EQ(l->text(), S("通电"));
    ASSERT_TRUE(click(f->Command_off[2]));
    EXPECT_EQ(f->Labeljk[2]->text(), S("断电"));
    EXPECT_EQ(f->Labeljk[3]->text(), S("通电"));
    ASSERT_TRUE(click(f->Command_F[4]));
    EXPECT_EQ(f->Labeljk[4]->text(), S("点动"));
    ASSERT_TRUE(click(f->Commandds)); // timer mode for switch 1
    EXPECT_TRUE(f->Labeljk[0]->text() == S("定时断电") || f->Labeljk[0]->text() == S("定时通电"));
    ASSERT_TRUE(click(f->Command_OFFALL));
    for (QLabel* l : f->Labeljk)
        EXPECT_EQ(l->text(), S("断电"));
    EXPECT_EQ(f->Label_dl->text(), S("控制成功"));
}

TEST_F(EndToEnd, StatusQueryShowsInputsTemperatureHumidity)
{
    start();
    log_in("00042", "secret");
    ASSERT_TRUE(click(f->Command_CX));
    EXPECT_EQ(f->state.wb.size(), 46);
    EXPECT_TRUE(f->Label_wd->text().contains(QRegularExpression("^温度:\\d{3}\\.\\d$")))
        << f->Label_wd->text().toStdString();
    EXPECT_TRUE(f->Label_sd->text().contains(QRegularExpression("^湿度:\\d{2}%$")))
        << f->Label_sd->text().toStdString();
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(f->Textadda[k]->text(), f->state.wb.mid(14 + 4 * k, 4));
        EXPECT_EQ(f->Textjg[k]->text(), QString::number(f->Textadda[k]->text().toInt())) << k;
    }
    // A calibrated channel: (raw + offset) x ratio.
    type(f->Textcs[2], "-100");
    type(f->Textbl[2], "0.5");
    ASSERT_TRUE(click(f->Command_CX));
    EXPECT_EQ(f->Textjg[2]->text().toDouble(), (f->Textadda[2]->text().toInt() - 100) * 0.5);
}

TEST_F(EndToEnd, ScheduleQueryEditWriteAndQueryAgain)
{
    start();
    log_in("00042", "secret");
    QTest::mouseClick(f->Optionkg[2], Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_EQ(f->state.jb, S("2"));
    ASSERT_TRUE(click(f->Commandcx));
    ASSERT_EQ(f->state.jt.size(), 140);
    const QString before = f->state.jt;

    type(f->Texth[1], "06");
    type(f->Textm[1], "45");
    QTest::mouseClick(f->Checkkg[1], Qt::LeftButton, {}, QPoint(6, 8));
    const bool flag = f->Checkkg[1]->isChecked();
    ASSERT_TRUE(click(f->Commandws));

    ASSERT_TRUE(click(f->Commandcx));
    const QString after = f->state.jt;
    ASSERT_EQ(after.size(), 140);
    // The edit lands in the day shown, and only there.
    const int day = f->state.wk;
    EXPECT_EQ(after.mid(20 * (day - 1) + 5, 5), S("0645") + (flag ? u'Y' : u'B'));
    EXPECT_EQ(after.left(20 * (day - 1)), before.left(20 * (day - 1)));
    EXPECT_EQ(after.mid(20 * day), before.mid(20 * day));
    EXPECT_EQ(f->Texth[1]->text() + f->Textm[1]->text(), S("0645"));
}

TEST_F(EndToEnd, RemoteKeysAndTheAirConditionerState)
{
    start();
    log_in("00042", "secret");
    QTest::mouseClick(f->Optionrm[2], Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_TRUE(click(f->command_ac[5])); // 微热
    EXPECT_EQ(f->Frame_kt->title(), S("空调状态:微热"));
    ASSERT_TRUE(click(f->Commandtv[0]));
    EXPECT_EQ(f->Label_dl->text(), S("控制成功"));
    EXPECT_EQ(f->Frame_kt->title(), S("空调状态:微热")); // the room's air conditioner is still warming
    QTest::mouseClick(f->Optionrm[0], Qt::LeftButton, {}, QPoint(6, 8));
    ASSERT_TRUE(click(f->Command_CX));
    EXPECT_EQ(f->Frame_kt->title(), S("空调状态:关机")); // another room's is off
}

TEST_F(EndToEnd, PasswordChangeThenLoginWithTheNewPassword)
{
    start();
    log_in("00042", "secret");
    type(f->nkytext, "fresh1");
    type(f->nkytext2, "fresh1");
    ASSERT_TRUE(click(f->command_gm));
    EXPECT_EQ(f->Label_dl->text(), S("密码修改成功！请用新密码登录！"));
    EXPECT_EQ(f->kytext->text(), S("fresh1"));
    EXPECT_EQ(sim.password_of("00042"), S("fresh1"));
    ASSERT_TRUE(click(f->commandbutton_dl));
    EXPECT_EQ(f->Label_dl->text(), S("登录云服务成功"));
}

TEST_F(EndToEnd, ALostReplyLeavesQuestionMarksAndTheNextCommandWorks)
{
    options.loss = 1.0;
    start();
    QTest::mouseClick(f->Command_n[0], Qt::LeftButton);
    wait_for([] { return false; }, 300);
    EXPECT_EQ(f->Labeljk[0]->text(), S("?"));
    EXPECT_EQ(f->Label_dl->text(), S("?"));

    // The network recovers: the next command gets its answer.
    server.reset();
    options.loss = 0;
    server = std::make_unique<SimServer>(sim, options);
    ASSERT_TRUE(server->listen(QHostAddress::LocalHost, console.server_port));
    type(f->idtext, "00042");
    type(f->kytext, "secret");
    ASSERT_TRUE(click(f->Command_n[0]));
    EXPECT_EQ(f->Labeljk[0]->text(), S("通电"));
}

// The simulator as the operator runs it: a process with accounts on its
// command line, which answers, logs one safe line per datagram with the
// passwords masked, and stops on SIGTERM.
TEST(SimulatorProcess, AnswersLogsMaskedAndStopsOnSigterm)
{
    const quint16 port = free_udp_port();
    QProcess sim;
    sim.start(QStringLiteral(NORVIK_SIM_PATH),
              {"--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--module", "00007:topsecret"});
    ASSERT_TRUE(sim.waitForStarted());
    QByteArray log;
    ASSERT_TRUE(wait_for([&] { return (log += sim.readAllStandardOutput()).contains("listening"); }, 5000));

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
    wait_for([] { return false; }, 200);

    ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    log += sim.readAllStandardOutput();
    EXPECT_TRUE(log.contains("|KY***|JK|")) << log.toStdString();
    EXPECT_FALSE(log.contains("topsecret"));
    EXPECT_TRUE(log.contains("<- 127.0.0.1:") && log.contains("-> 127.0.0.1:")) << log.toStdString();
    EXPECT_TRUE(log.contains("not a frame\\e[2J\\e]0;owned\\a\\r\\n [not understood, no reply]\n"))
        << log.toStdString();
    EXPECT_FALSE(log.contains('\x1b') || log.contains('\a') || log.contains('\r'));
    EXPECT_TRUE(log.contains("stopped"));
}

} // namespace
