#pragma once

#include "journal/journal.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// What a UDP test tool shows first of its traffic: per command and over all,
// how many requests and replies, how many requests were lost, and how long
// the round trips took.
namespace journal {

struct Figures {
    QString command; // as the table's 含义 names it; empty over all
    qint64 requests = 0;
    qint64 replies = 0;
    qint64 settled = 0; // requests answered, or past their time-out
    qint64 lost = 0; // requests with no reply within the time-out
    // Round trips (ms), nearest rank; -1 without any.
    qint64 p50 = -1;
    qint64 p95 = -1;
    qint64 p99 = -1;
    qint64 slowest = -1;

    // lost / settled; none while nothing is settled.
    std::optional<double> loss_rate() const;
};

// The p-th percentile (0 < p <= 100) of values by nearest rank: the smallest
// value with at least p % of them at or below it. Reorders values; -1 for none.
qint64 percentile(QList<qint64>& values, int p);

// The figures of the entries given (the rows a filter shows): the first over
// all, then one per command, most requests (then replies) first. A reply counts under its
// request's command (未配对 without one); each round trip counts once, shown
// by its request, its reply or both. Keeps the commands of the requests it
// has read, so counting again costs no decoding.
class FigureCounter {
public:
    static const QString kUnpaired;

    QList<Figures> count(const Journal& j, const QList<const Entry*>& shown);

private:
    const QString& command_of(const Entry& request);

    QHash<qint64, QString> m_commands;
};

} // namespace journal
