// The console's window, offscreen and shown, fed replies over UDP from a
// relay socket of this process on 127.0.0.1, one at a time: each reply is
// sent once the one before it is handled and the window has drawn it.
//
//   console_replies memory N [--journal-window]
//     N status replies (the status block, changing as a module's do), then
//     exit; bench/console_replies.sh takes the peak
//     resident size from outside for two counts and divides the difference.
//   console_replies big N [BYTES] [--journal-window]
//     N replies of BYTES (65411) bytes: a full reply whose last field fills
//     it up. Prints the process's CPU time and the widest gap between two
//     ticks of the window's 100 ms clock while they were handled.
#include "console/journal/journal_window.h"
#include "console/window/form1.h"
#include "protocol/form_state.h"
#include "protocol/frame.h"
#include "protocol/text_codec.h"
#include "rules/schedule/schedule.h"
#include "rules/switches/switches.h"
#include "simulator/relay_simulator.h"
#include "support/window_support.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString kAccount = QStringLiteral("00005");
const QString kPassword = QStringLiteral("norvik");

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

// Three replies of the simulator that differ as a module's consecutive ones
// do: status replies (what 查询状态 brings), or full ones with the schedule.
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

// A full reply grown to `bytes` by a field of its own before the frame's
// end: printable ASCII without a blank or a "|", as a module's dump of
// registers might come.
QByteArray big_reply(const QByteArray& full, qsizetype bytes, int variant)
{
    QByteArray out = full.left(full.size() - 2); // up to "|)"
    out += "|XD";
    static const char digits[] = "0123456789ABCDEF";
    for (qsizetype i = 0; out.size() < bytes - 2; ++i)
        out += digits[(i * 7 + variant) % 16];
    out += "|)";
    return out;
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 3 || (std::strcmp(argv[1], "memory") != 0 && std::strcmp(argv[1], "big") != 0)) {
        std::fprintf(stderr, "usage: console_replies memory N [--journal-window] | big N [BYTES] [--journal-window]\n");
        return 2;
    }
    const bool big = std::strcmp(argv[1], "big") == 0;
    const long n = std::strtol(argv[2], nullptr, 10);
    bool journalWindow = false;
    qsizetype bytes = 65411;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--journal-window") == 0)
            journalWindow = true;
        else
            bytes = std::strtol(argv[i], nullptr, 10);
    }

    QTemporaryDir dir;
    auto messages = std::make_shared<RecordingMessages>();
    Form1Options o;
    o.localPort = free_udp_port();
    o.settingsBase = dir.path();
    o.messages = messages;
    Form1 form(o);
    qint64 handled = 0;
    QObject::connect(&form, &Form1::replyHandled, [&handled] { ++handled; });
    form.show();
    if (!QTest::qWaitForWindowExposed(&form, 5000)) {
        std::fprintf(stderr, "the window was not exposed\n");
        return 1;
    }
    if (journalWindow) {
        form.open_journal();
        if (!QTest::qWaitForWindowExposed(form.findChild<JournalWindow*>(), 5000)) {
            std::fprintf(stderr, "the journal window was not exposed\n");
            return 1;
        }
    }

    // The relay: a plain socket on 127.0.0.1, the window aimed at it.
    const int relay = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (relay < 0 || ::bind(relay, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(relay, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        std::perror("relay socket");
        return 1;
    }
    control<QLineEdit>(form, "seriptext")->setText(QStringLiteral("127.0.0.1"));
    control<QLineEdit>(form, "serprotext")->setText(QString::number(ntohs(at.sin_port)));
    sockaddr_in console{};
    console.sin_family = AF_INET;
    console.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    console.sin_port = htons(form.link().localPort());

    QList<QByteArray> replies = sample_replies(big);
    if (big) {
        for (int k = 0; k < replies.size(); ++k)
            replies[k] = big_reply(replies[k], bytes, k);
    }

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 widest = 0;
    QObject::connect(form.findChild<QTimer*>("Timertm"), &QTimer::timeout, [&] {
        widest = std::max(widest, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    // One tick before the clock is watched, so the first gap is a whole one.
    QTest::qWait(150);
    const double cpuBefore = cpu_seconds();
    clock.start();
    lastTick = 0;
    for (long i = 0; i < n; ++i) {
        const QByteArray& r = replies[static_cast<qsizetype>(i % replies.size())];
        const qint64 before = handled;
        if (::sendto(relay, r.constData(), static_cast<std::size_t>(r.size()), 0,
                     reinterpret_cast<const sockaddr*>(&console), sizeof console) != r.size()) {
            std::perror("sendto");
            return 1;
        }
        const QDeadlineTimer deadline(5000);
        while (handled == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        if (handled == before) {
            std::fprintf(stderr, "reply %ld was not handled\n", i);
            return 1;
        }
        QCoreApplication::processEvents(); // the window draws what it shows
    }
    const double cpu = cpu_seconds() - cpuBefore;
    const qint64 elapsed = clock.elapsed();
    // The gap the last reply left before the clock's next tick counts too.
    QTest::qWait(150);
    ::close(relay);
    if (big)
        std::printf("%ld replies of %lld bytes: cpu %.3f s (%.2f ms a reply), wall %lld ms, widest clock gap %lld ms\n",
                    n, static_cast<long long>(replies.first().size()), cpu,
                    n > 0 ? cpu * 1000 / static_cast<double>(n) : 0.0, static_cast<long long>(elapsed),
                    static_cast<long long>(widest));
    else
        std::printf("%ld replies of %lld bytes, %lld journal entries\n", n,
                    static_cast<long long>(replies.first().size()), static_cast<long long>(form.journal().size()));
    return messages->texts.isEmpty() ? 0 : 1;
}
