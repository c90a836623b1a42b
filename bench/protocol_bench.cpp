// Request frames, reply fields and the text codec, without widgets.
#include "protocol/form_state.h"
#include "protocol/frame.h"
#include "protocol/reply.h"
#include "protocol/text_codec.h"
#include "rules/schedule/schedule.h"
#include "rules/switches/switches.h"
#include "simulator/relay_simulator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

const QString kAccount = QStringLiteral("00005");
const QString kPassword = QStringLiteral("norvik");
// A fixed time, used for the request's stamp and as the simulator's clock, so that the frames are
// the same on every run.
const QDateTime kAt(QDate(2025, 3, 9), QTime(8, 5, 3));

// The part common to all sample requests: account, password, room and time stamp. The command
// fields stay empty for the callers to fill.
FormState account_state()
{
    FormState s;
    s.sl = QStringLiteral("LK");
    s.id = kAccount;
    s.ky = kPassword;
    s.rm = QStringLiteral("00");
    s.tm = frame::time_stamp(kAt);
    return s;
}

// With every command field left empty, the request is a plain status query.
FormState status_query()
{
    return account_state();
}

// Differs from the status query only in JK, which is set here for switch 3.
FormState switch_command()
{
    FormState s = account_state();
    s.jk = switches::switch_vector(3, QStringLiteral("Z"));
    return s;
}

// Every field of the request holds a value, the schedule a whole one.
FormState every_field()
{
    FormState s = switch_command();
    s.jt = schedule::default_schedule();
    s.kt = QStringLiteral("K03");
    s.tv = QStringLiteral("K12");
    s.jf = schedule::query_target(QStringLiteral("0"));
    return s;
}

// The simulator's answer to a schedule query: SL, JK, WB, KT and JT.
QString full_reply()
{
    // The module must be added with the same account and password that account_state() puts into
    // the request.
    RelaySimulator sim([] { return kAt; });
    sim.add_module(kAccount, kPassword);
    FormState s = account_state();
    s.jf = schedule::query_target(QStringLiteral("0"));
    // No answer becomes an empty text, which reply_is_full() then rejects.
    return sim.handle(frame::join(frame::request_fields(s))).value_or(QString());
}

// Built on the first call and kept for the life of the program, so the benchmarks share one reply
// and may hold a reference to it. They first reach it through reply_is_full(), before their timed
// loops, so the simulator's work is not measured.
const QString& reply_text()
{
    static const QString text = full_reply();
    return text;
}

// The sample is what the benchmarks claim it is, or they do not run.
bool reply_is_full(benchmark::State& state)
{
    const QString& r = reply_text();
    const bool full = frame::get_field(r, QStringLiteral("|SL")) == u"YK" &&
                      frame::get_field(r, QStringLiteral("|JK")).size() == 16 &&
                      frame::get_field(r, QStringLiteral("|WB")).size() == 46 &&
                      !frame::get_field(r, QStringLiteral("|KT")).isEmpty() &&
                      frame::get_field(r, QStringLiteral("|JT")).size() == schedule::kLength;
    // SkipWithError only marks the run as failed and does not leave the function, so each caller
    // must return when this gives false.
    if (!full)
        state.SkipWithError("the simulator's reply lacks a field of a full reply");
    return full;
}

// The state is made once, outside the loop: what is timed is listing the fields and joining them
// into text. The chars counter gives the length of the frame, to set the times of the three
// requests against their sizes.
void BM_RequestFrame(benchmark::State& state, FormState (*make)())
{
    const FormState s = make();
    qsizetype size = 0;
    for (auto _ : state) {
        const QString text = frame::join(frame::request_fields(s));
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["chars"] = static_cast<double>(size);
}
// The first status_query is only the label in the benchmark's name, the second is the function
// that is called.
BENCHMARK_CAPTURE(BM_RequestFrame, status_query, &status_query);
BENCHMARK_CAPTURE(BM_RequestFrame, switch_command, &switch_command);
BENCHMARK_CAPTURE(BM_RequestFrame, every_field, &every_field);

// The same work as BM_RequestFrame with masked() between the two steps, so the difference between
// the two times is the cost of masking.
void BM_RequestFrameMasked(benchmark::State& state, FormState (*make)())
{
    const FormState s = make();
    for (auto _ : state) {
        const QString text = frame::join(frame::masked(frame::request_fields(s)));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK_CAPTURE(BM_RequestFrameMasked, status_query, &status_query);
BENCHMARK_CAPTURE(BM_RequestFrameMasked, every_field, &every_field);

// A request as it goes on the wire: GB18030 bytes.
void BM_EncodeRequest(benchmark::State& state)
{
    // Built before the loop, so that only the conversion to bytes is timed.
    const QString text = frame::join(frame::request_fields(every_field()));
    for (auto _ : state) {
        const QByteArray bytes = text_codec::encode(text);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodeRequest);

// Looks up one field in the full reply. Each tag is run by itself, since the cost may depend on
// where the field stands and how long its value is; JT is the whole schedule.
void BM_GetField(benchmark::State& state, const char* tag)
{
    if (!reply_is_full(state))
        return;
    const QString& r = reply_text();
    // Converted once here, so the loop times the lookup and not the making of the tag.
    const QString t = QString::fromLatin1(tag);
    for (auto _ : state) {
        const QString value = frame::get_field(r, t);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK_CAPTURE(BM_GetField, SL, "|SL");
BENCHMARK_CAPTURE(BM_GetField, JK, "|JK");
BENCHMARK_CAPTURE(BM_GetField, WB, "|WB");
BENCHMARK_CAPTURE(BM_GetField, KT, "|KT");
BENCHMARK_CAPTURE(BM_GetField, JT, "|JT");

// A reply taken apart once and into the record, as the window does.
void BM_ParseReply(benchmark::State& state)
{
    if (!reply_is_full(state))
        return;
    const QString& r = reply_text();
    // Kept across iterations: from the second one on, the reply goes into a record that has
    // already taken the same reply, as when a module repeats its state.
    FormState s;
    for (auto _ : state) {
        reply::take(s, reply::parse(r));
        benchmark::DoNotOptimize(s.jt);
    }
}
BENCHMARK(BM_ParseReply);

// The datagram back to text, the first step of every reply.
void BM_DecodeReply(benchmark::State& state)
{
    if (!reply_is_full(state))
        return;
    const QByteArray datagram = text_codec::encode(reply_text());
    for (auto _ : state) {
        const QString text = text_codec::decode(datagram);
        benchmark::DoNotOptimize(text);
    }
    // Counted in encoded bytes, not characters, and after the loop, when the number of iterations
    // is final.
    state.SetBytesProcessed(state.iterations() * datagram.size());
}
BENCHMARK(BM_DecodeReply);

// A text of `length` characters for masking: `unit` repeated, cut to length.
QString repeated(const QString& unit, qsizetype length)
{
    QString out;
    out.reserve(length);
    while (out.size() + unit.size() <= length)
        out += unit;
    out += unit.left(length - out.size());
    return out;
}

// What masking is asked to do with 20 and 40 Mi characters: a step name of
// "x" with the password "x" (nothing to mask, every character a match for a
// search by substring); login frames one a line, each password masked; and
// one frame whose JK value fills the length, its end found from the end.
QString name_of_x(qsizetype length)
{
    return repeated(QStringLiteral("x"), length);
}

QString frame_lines(qsizetype length)
{
    FormState s = account_state();
    s.sl = QStringLiteral("LD");
    return repeated(frame::join(frame::request_fields(s)) + u'\n', length);
}

QString one_long_frame(qsizetype length)
{
    FormState s = account_state();
    s.sl = QStringLiteral("LD");
    s.jk = QString(std::max<qsizetype>(0, length - 64), u'A');
    return frame::join(frame::request_fields(s));
}

// frame::hidden over the 20 Mi and the 40 Mi text, paired: every round masks
// both, the first one in turn. small_ms and large_ms are the mean times,
// ratio the large over the small (2 when linear).
void BM_HiddenPaired(benchmark::State& state, QString (*make)(qsizetype), const char* secret)
{
    constexpr qsizetype kMi = qsizetype(1) << 20;
    const QString small = make(20 * kMi);
    const QString large = make(40 * kMi);
    const QStringList secrets = {QString::fromLatin1(secret)};
    double smallSeconds = 0;
    double largeSeconds = 0;
    bool largeFirst = false;
    for (auto _ : state) {
        for (const bool big : {largeFirst, !largeFirst}) {
            const auto start = std::chrono::steady_clock::now();
            QString out = frame::hidden(big ? large : small, secrets);
            benchmark::DoNotOptimize(out);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (big ? largeSeconds : smallSeconds) += seconds;
        }
        largeFirst = !largeFirst;
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["small_ms"] = smallSeconds * 1000 / rounds;
    state.counters["large_ms"] = largeSeconds * 1000 / rounds;
    state.counters["ratio"] = smallSeconds > 0 ? largeSeconds / smallSeconds : 0;
}
BENCHMARK_CAPTURE(BM_HiddenPaired, name_of_x, &name_of_x, "x")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HiddenPaired, frame_lines, &frame_lines, "norvik")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HiddenPaired, one_long_frame, &one_long_frame, "norvik")->Unit(benchmark::kMillisecond);

} // namespace
