// The journal's memory per entry: records N entries (a status query and the
// simulator's reply to it, in turn, as a session of status queries makes
// them) and exits; bench/journal.sh runs it with N and with 0, paired, and
// takes the difference of the peak resident sizes.
#include "journal/journal.h"
#include "protocol/form_state.h"
#include "protocol/request.h"
#include "protocol/text_codec.h"
#include "rules/switches/switches.h"
#include "simulator/relay_simulator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    RelaySimulator sim;
    sim.add_module(QStringLiteral("00001"), QStringLiteral("pw00001"));
    FormState s;
    s.rm = QStringLiteral("00");
    switches::whole_panel(s, QString(), QStringLiteral("00001"), QStringLiteral("pw00001")); // the status query
    const QDateTime start = QDateTime::currentDateTime();
    const request::Frame query = request::stamped(s, start);
    const QByteArray sent = text_codec::encode(query.text);
    const QByteArray reply = text_codec::encode(sim.handle(query.text).value_or(QString()));
    journal::Journal j({}, journal::Journal::kBound);
    for (long i = 0; i < n; i += 2) {
        // Each datagram its own bytes, as each one from a socket is.
        j.record_sent(QByteArray(sent.constData(), sent.size()), start.addMSecs(i));
        j.record_received(QByteArray(reply.constData(), reply.size()), start.addMSecs(i + 1));
    }
    std::printf("%lld entries, frames of %lld and %lld bytes\n", static_cast<long long>(j.size()),
                static_cast<long long>(sent.size()), static_cast<long long>(reply.size()));
    return 0;
}
