// Replies through the real window, and round trips console -> simulator ->
// console on loopback. Offscreen platform; message boxes are recorded.
#include "console/analog/analog_panel.h"
#include "console/journal/journal_model.h"
#include "console/journal/journal_window.h"
#include "console/remote/remote_panel.h"
#include "console/schedule/schedule_panel.h"
#include "console/switches/switch_panel.h"
#include "console/window/form1.h"
#include "console/window/message_box.h"
#include "journal/journal.h"
#include "network/udp_link.h"
#include "protocol/frame.h"
#include "protocol/reply.h"
#include "protocol/text_codec.h"
#include "rules/schedule/schedule.h"
#include "rules/switches/switches.h"
#include "simulator/relay_simulator.h"
#include "simulator/sim_server.h"
#include "support/window_support.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUdpSocket>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

const QString kAccount = QStringLiteral("00005");
const QString kPassword = QStringLiteral("norvik");
constexpr int kReplyTimeoutMs = 2000;

// The window on a temporary settings folder and a free local port, shown.
struct Console {
    QTemporaryDir dir;
    std::shared_ptr<RecordingMessages> messages = std::make_shared<RecordingMessages>();
    std::unique_ptr<Form1> form;
    qint64 handled = 0;

    Console()
    {
        Form1Options o;
        o.localPort = free_udp_port();
        o.settingsBase = dir.path();
        o.messages = messages;
        o.trendChartPlugin = QStringLiteral(NORVIK_TREND_CHART);
        form = std::make_unique<Form1>(o);
        QObject::connect(form.get(), &Form1::replyHandled, [this] { ++handled; });
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get(), kReplyTimeoutMs))
            form.reset();
    }

    // Runs the event loop until a reply is handled, at most kReplyTimeoutMs.
    bool wait_for_reply(QEventLoop& loop, QTimer& watchdog, qint64 before)
    {
        if (handled == before) {
            watchdog.start(kReplyTimeoutMs);
            loop.exec();
            watchdog.stop();
        }
        return handled > before;
    }
};

// A request for the simulator, built as the window builds it.
QString request(const QString& jk, const QString& jf)
{
    FormState s;
    s.sl = QStringLiteral("LK");
    s.id = kAccount;
    s.ky = kPassword;
    s.jk = jk;
    s.jf = jf;
    s.rm = QStringLiteral("00");
    return frame::join(frame::request_fields(s));
}

// Replies that differ from one to the next as a module's do: switch states,
// inputs, temperature, humidity, analog values and, but for one pair, the
// schedule. Without a schedule: the status replies, which carry no JT.
QList<QByteArray> sample_replies(bool withSchedule)
{
    QDateTime at(QDate(2025, 3, 9), QTime(8, 5, 3));
    RelaySimulator sim([&at] { return at; });
    sim.add_module(kAccount, kPassword);
    sim.handle(
        frame::join(schedule::write_fields(kAccount, kPassword, schedule::default_schedule(), QStringLiteral("1"))));

    QList<QByteArray> out;
    const struct {
        const QString& jk;
        const char* jf;
        int later;
    } steps[] = {{switches::kAllOn, "F0", 0}, {switches::kAllOff, "F1", 37}, {switches::kAllOn, "F1", 95}};
    for (const auto& step : steps) {
        at = at.addSecs(step.later);
        sim.handle(request(step.jk, {}));
        const QString jf = withSchedule ? QString::fromLatin1(step.jf) : QString();
        out << text_codec::encode(sim.handle(request({}, jf)).value_or(QString()));
    }
    return out;
}

bool full(const QString& reply, bool withSchedule)
{
    return frame::get_field(reply, QStringLiteral("|SL")) == u"YK" &&
           frame::get_field(reply, QStringLiteral("|JK")).size() == 16 &&
           frame::get_field(reply, QStringLiteral("|WB")).size() == 46 &&
           (!withSchedule || frame::get_field(reply, QStringLiteral("|JT")).size() == schedule::kLength);
}

enum class Replies { Changing, Repeated, StatusOnly };

void BM_DispatchReply(benchmark::State& state, Replies kind, bool paint)
{
    const bool withSchedule = kind != Replies::StatusOnly;
    QList<QByteArray> replies = sample_replies(withSchedule);
    if (kind == Replies::Repeated)
        replies = {replies.first()};
    for (const QByteArray& r : replies) {
        if (!full(text_codec::decode(r), withSchedule))
            return state.SkipWithError("the simulator's reply lacks a field");
    }
    if (replies.size() > 1 && replies[0] == replies[1])
        return state.SkipWithError("consecutive sample replies do not differ");

    Console c;
    if (!c.form)
        return state.SkipWithError("the window was not exposed");
    Form1& f = *c.form;
    qsizetype next = 0;
    for (auto _ : state) {
        f.receive(replies[next]);
        next = (next + 1) % replies.size();
        if (paint)
            QCoreApplication::processEvents(); // the repaint the reply asked for
    }
    if (c.handled != static_cast<qint64>(state.iterations()))
        state.SkipWithError("not every reply was handled");
    else if (!c.messages->texts.isEmpty())
        state.SkipWithError(qPrintable(QStringLiteral("a message box opened: ") + c.messages->texts.first()));
    else if (withSchedule && f.state().jt.size() != schedule::kLength)
        state.SkipWithError("the schedule was not taken from the reply");
    state.counters["bytes"] = static_cast<double>(replies.first().size());
}
BENCHMARK_CAPTURE(BM_DispatchReply, full_changing, Replies::Changing, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DispatchReply, full_repeated, Replies::Repeated, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DispatchReply, status_changing, Replies::StatusOnly, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DispatchReply, full_changing_painted, Replies::Changing, true)->Unit(benchmark::kMicrosecond);

// Where a dispatch goes: each room's display step alone, on each changing
// reply in turn.
template <class Room>
void BM_ReplyStep(benchmark::State& state, void (Room::*step)(const reply::Reply&))
{
    QList<reply::Reply> replies;
    for (const QByteArray& r : sample_replies(true))
        replies << reply::parse(text_codec::decode(r));
    Console c;
    if (!c.form)
        return state.SkipWithError("the window was not exposed");
    Room* room = c.form->findChild<Room*>();
    qsizetype next = 0;
    for (auto _ : state) {
        (room->*step)(replies[next]);
        next = (next + 1) % replies.size();
    }
    if (!c.messages->texts.isEmpty())
        state.SkipWithError(qPrintable(QStringLiteral("a message box opened: ") + c.messages->texts.first()));
}

void BM_ReceivedBox(benchmark::State& state)
{
    const QList<QByteArray> replies = sample_replies(true);
    Console c;
    if (!c.form)
        return state.SkipWithError("the window was not exposed");
    QPlainTextEdit* box = control<QPlainTextEdit>(*c.form, "texttx");
    qsizetype next = 0;
    for (auto _ : state) {
        box->document()->setPlainText(text_codec::decode(replies[next]));
        next = (next + 1) % replies.size();
    }
}
BENCHMARK(BM_ReceivedBox)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReplyStep, switch_status, &SwitchPanel::show_status)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReplyStep, ac_state, &RemotePanel::show_ac_state)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReplyStep, schedule_day, &SchedulePanel::show_schedule)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReplyStep, analog, &AnalogPanel::show_analog)->Unit(benchmark::kMicrosecond);

// One query per iteration: the button's handler, the request through the
// link, the simulator's answer, the reply handled by the window.
void BM_RoundTrip(benchmark::State& state, const char* button, bool withSchedule)
{
    RelaySimulator sim;
    sim.add_module(kAccount, kPassword);
    SimServer server(sim, {});
    if (!server.listen(QHostAddress::LocalHost, 0))
        return state.SkipWithError("the simulator cannot listen on 127.0.0.1");

    Console c;
    if (!c.form)
        return state.SkipWithError("the window was not exposed");
    Form1& f = *c.form;
    control<QLineEdit>(f, "seriptext")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>(f, "serprotext")->setText(QString::number(server.port()));
    if (!f.link_ready() || static_cast<UdpLink&>(f.link()).port() != server.port())
        return state.SkipWithError("the link is not aimed at the simulator");
    control<QLineEdit>(f, "idtext")->setText(kAccount);
    control<QLineEdit>(f, "kytext")->setText(kPassword);

    QEventLoop loop;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&f, &Form1::replyHandled, &loop, &QEventLoop::quit);

    // Log in first, as the operator does; the schedule query sends the account
    // the last command left in the window.
    control<QPushButton>(f, "commandbutton_dl")->click();
    if (!c.wait_for_reply(loop, watchdog, c.handled) || f.state().sl != u"LD")
        return state.SkipWithError("the login was not answered with LD");

    QPushButton* b = control<QPushButton>(f, button);
    for (auto _ : state) {
        const qint64 before = c.handled;
        b->click();
        if (!c.wait_for_reply(loop, watchdog, before)) {
            state.SkipWithError("no reply within the time limit");
            break;
        }
    }
    if (f.state().sl != u"YK" || f.state().wb.size() != 46 ||
        (withSchedule && f.state().jt.size() != schedule::kLength))
        state.SkipWithError("the last reply was not a full one");
    else if (!c.messages->texts.isEmpty())
        state.SkipWithError(qPrintable(QStringLiteral("a message box opened: ") + c.messages->texts.first()));
}
BENCHMARK_CAPTURE(BM_RoundTrip, status_query, "Command_CX", false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_RoundTrip, schedule_query, "Commandcx", true)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Peak and current resident memory of this process, in MiB (0 where
// /proc/self/status cannot be read).
double status_mib(const char* field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

enum class JournalView { Closed, Open, OpenAtBound, TrendOpen, TrendOpenAtBound };

// A flood of full replies from the relay's address, sent from another thread
// as fast as the socket takes them, while the window's clock runs: how long
// the event loop goes without a clock tick (100 ms when nothing stalls it).
// With the journal window open, and with it open on a journal already at
// its bound, where each batch also takes the oldest rows out of the table.
// With the trend window open instead (its chart drawn every 250 ms), and
// with it open on series already at their bound.
void BM_FloodClockGap(benchmark::State& state, JournalView view)
{
    const QList<QByteArray> replies = sample_replies(true);
    for (auto _ : state) {
        Console c;
        if (!c.form)
            return state.SkipWithError("the window was not exposed");
        Form1& f = *c.form;
        if (view == JournalView::OpenAtBound) {
            const QDateTime before = QDateTime::currentDateTime().addSecs(-3600);
            for (qsizetype i = 0; i < f.journal().bound(); ++i)
                f.journal().record_received(replies[i % replies.size()], before);
        }
        const bool trend = view == JournalView::TrendOpen || view == JournalView::TrendOpenAtBound;
        if (view == JournalView::TrendOpenAtBound) {
            for (qsizetype i = 0; i < trend::Trend::kMaxPoints; ++i)
                f.receive(replies[i % replies.size()]);
        }
        if (trend) {
            f.open_trend();
            if (!QTest::qWaitForWindowExposed(f.trend_window(), kReplyTimeoutMs) || !f.trend_window()->chart())
                return state.SkipWithError("the trend window was not exposed with its chart");
            for (int s = 0; s < trend::SeriesCount; ++s)
                f.trend_window()->show_series(s, true);
        }
        JournalWindow* window = nullptr;
        if (view != JournalView::Closed && !trend) {
            f.open_journal();
            window = f.findChild<JournalWindow*>();
            if (!QTest::qWaitForWindowExposed(window, kReplyTimeoutMs))
                return state.SkipWithError("the journal window was not exposed");
        }
        QUdpSocket relay;
        relay.bind(QHostAddress::LocalHost, 0);
        control<QLineEdit>(f, "seriptext")->setText(QStringLiteral("127.0.0.1"));
        control<QLineEdit>(f, "serprotext")->setText(QString::number(relay.localPort()));
        const quint16 consolePort = f.link().localPort();
        relay.close();
        const quint16 relayPort = static_cast<quint16>(control<QLineEdit>(f, "serprotext")->text().toUInt());

        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 widest = 0;
        clock.start();
        QObject::connect(f.findChild<QTimer*>("Timertm"), &QTimer::timeout, [&] {
            widest = std::max(widest, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        const qint64 handledBefore = c.handled;
        std::atomic<bool> done{false};
        std::thread sender([&] {
            QUdpSocket s;
            s.bind(QHostAddress::LocalHost, relayPort);
            for (int i = 0; i < 50000; ++i)
                s.writeDatagram(replies[i % replies.size()], QHostAddress::LocalHost, consolePort);
            done = true;
        });
        while (!done || f.link().queued() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        sender.join();
        QTest::qWait(250); // one more tick after the flood
        state.counters["widest_clock_gap_ms"] = static_cast<double>(widest);
        state.counters["replies_handled"] = static_cast<double>(c.handled - handledBefore);
        state.counters["flood_ms"] = static_cast<double>(clock.elapsed());
        state.counters["journal_entries"] = static_cast<double>(f.journal().size());
        if (window)
            state.counters["table_rows"] = static_cast<double>(window->model().rowCount());
        if (trend)
            state.counters["trend_points"] = static_cast<double>(f.trend().total_points());
        state.counters["peak_rss_mib"] = status_mib("VmHWM");
    }
}
BENCHMARK_CAPTURE(BM_FloodClockGap, journal_closed, JournalView::Closed)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FloodClockGap, journal_open, JournalView::Open)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FloodClockGap, journal_open_at_bound, JournalView::OpenAtBound)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FloodClockGap, trend_open, JournalView::TrendOpen)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FloodClockGap, trend_open_at_bound, JournalView::TrendOpenAtBound)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The journal alone: one status query and its full reply per iteration,
// recorded and stamped by the local clock as the link stamps them. Run for
// three times the bound, the resident memory once the bound is reached and
// at the end shows that it stays bounded.
void BM_JournalPairs(benchmark::State& state)
{
    const QList<QByteArray> replies = sample_replies(true);
    const QByteArray query = text_codec::encode(request({}, {}));
    journal::Journal j;
    double atBound = 0;
    for (auto _ : state) {
        j.record_sent(query, QDateTime::currentDateTime());
        j.record_received(replies[j.next_seq() % replies.size()], QDateTime::currentDateTime());
        if (atBound == 0 && j.size() == j.bound())
            atBound = status_mib("VmRSS");
    }
    if (j.find(j.next_seq() - 1)->state != journal::State::InTime)
        state.SkipWithError("a reply was not paired with its query");
    state.counters["entries"] = static_cast<double>(j.size());
    state.counters["left"] = static_cast<double>(j.left());
    state.counters["rss_at_bound_mib"] = atBound;
    state.counters["rss_at_end_mib"] = status_mib("VmRSS");
}
BENCHMARK(BM_JournalPairs)->Iterations(150000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
