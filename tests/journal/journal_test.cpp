/*
 * Drives the journal of sent and received datagrams through its pairing of replies with requests,
 * its time-outs, its bounds, its password masking and its exports. A test records encoded frames
 * with explicit times, or lets the journal listen to an in-process link, then reads entries back
 * by number or index. Apart from one test on the local clock, the journals take a clock the test
 * supplies, so time moves when a test assigns a variable. Sequence numbers start at 1 and indexes
 * at 0, so entry(0) is number 1 until an entry leaves. The export tests share one small journal
 * and compare whole outputs.
 */
#include "journal/export.h"
#include "journal/journal.h"
#include "protocol/frame.h"
#include "protocol/request.h"
#include "protocol/text_codec.h"
#include "rules/account/account.h"
#include "rules/schedule/schedule.h"
#include "rules/switches/switches.h"
#include "simulator/in_process_link.h"
#include "support/window_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using journal::Direction;
using journal::Entry;
using journal::Journal;
using journal::State;

// Times in a fixed zone, so that the exported texts do not depend on the
// machine's.
const QDateTime kStart(QDate(2025, 3, 9), QTime(8, 5, 3), QTimeZone(8 * 3600));

// The journal's clock reads now through this, so assigning now moves the journal's time without
// waiting. now is declared first and is therefore initialised before the clock can be called. The
// helpers take offsets in milliseconds from kStart and leave now alone: recording at 3600 does not
// advance the clock.
struct JournalTest : ::testing::Test {
    QDateTime now = kStart;
    Journal journal{[this] { return now; }};

    QDateTime at(int ms) const { return kStart.addMSecs(ms); }
    // The text is encoded first, so the journal gets bytes as a link would hand them over and has
    // to decode them itself.
    void send(const QString& frame, int ms) { journal.record_sent(text_codec::encode(frame), at(ms)); }
    void arrive(const QString& frame, int ms) { journal.record_received(text_codec::encode(frame), at(ms)); }
    // A missing number throws instead of returning null, so the test fails with that number in the
    // message rather than by dereferencing a null pointer.
    const Entry& seq(qint64 n) const
    {
        const Entry* e = journal.find(n);
        if (!e)
            throw std::runtime_error("no entry " + std::to_string(n));
        return *e;
    }
    QByteArray export_bytes(journal::Format f) const
    {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        if (f == journal::Format::Csv)
            journal::write_csv(journal, out);
        else
            journal::write_json_lines(journal, out);
        return out.data();
    }
};

// The stamp comes from when, so a request's text agrees with the time it is recorded at as long as
// the caller uses the same offset for both.
QString status_query(const QDateTime& when)
{
    FormState s;
    s.rm = "00";
    switches::whole_panel(s, {}, "00005", "norvik");
    return request::stamped(s, when).text;
}

// Pairing takes the newest waiting request first, not the oldest. Both halves of each pair are
// checked, since the other half's number and the round trip are kept on the request as well as on
// the reply.
TEST_F(JournalTest, EachReplyAnswersTheLatestRequestStillWaitingThatWentOutBeforeIt)
{
    send(status_query(at(0)), 0); // 1
    send(status_query(at(100)), 100); // 2
    arrive("(|SLYK|)", 250); // 3: the latest waiting, 2
    arrive("(|SLYK|)", 400); // 4: then 1
    arrive("(|SLYK|)", 500); // 5: none left
    // Number 7 is recorded after 6, but its time, 900, is before 6 went out at 1000. Comparing
    // sequence numbers alone would pair them and give a round trip of -100 ms.
    send(status_query(at(1000)), 1000); // 6
    arrive("(|SLYK|)", 900); // 7: arrived before 6 went out, handed out after it

    EXPECT_EQ(seq(3).peer, 2);
    // 250 - 100 = 150 for the pair 2 and 3; the pair 1 and 4 gives 400 - 0 = 400.
    EXPECT_EQ(seq(3).roundTripMs, 150);
    EXPECT_EQ(seq(2).peer, 3);
    EXPECT_EQ(seq(2).roundTripMs, 150);
    EXPECT_EQ(seq(4).peer, 1);
    EXPECT_EQ(seq(4).roundTripMs, 400);
    for (qint64 n : {1, 2})
        EXPECT_EQ(seq(n).state, State::Answered) << n;
    for (qint64 n : {3, 4})
        EXPECT_EQ(seq(n).state, State::InTime) << n;
    // Without a pair, peer is 0, which is no entry's number, and roundTripMs is -1, so a true
    // round trip of 0 ms stays distinct.
    for (qint64 n : {5, 7}) {
        EXPECT_EQ(seq(n).state, State::Unpaired) << n;
        EXPECT_EQ(seq(n).peer, 0) << n;
        EXPECT_EQ(seq(n).roundTripMs, -1) << n;
    }
    EXPECT_EQ(seq(6).state, State::Waiting);
    EXPECT_EQ(seq(7).at(), at(900));
    EXPECT_EQ(seq(1).direction, Direction::Sent);
    EXPECT_EQ(seq(3).direction, Direction::Received);
}

// Follows request 1 from waiting through unanswered to answered late under the default time-out of
// 3000 ms. Changing now triggers nothing by itself, so the test follows it with check_time_outs()
// where a state should change by time alone.
TEST_F(JournalTest, UnansweredAfterTheTimeOutAndALateReplyIsStillPaired)
{
    send(status_query(at(0)), 0); // 1
    now = at(3000);
    journal.check_time_outs();
    EXPECT_EQ(seq(1).state, State::Waiting); // exactly the time-out is still in time
    now = at(3001);
    journal.check_time_outs();
    EXPECT_EQ(seq(1).state, State::Unanswered);
    EXPECT_TRUE(journal::timed_out(seq(1).state));

    send(status_query(at(3500)), 3500); // 2
    arrive("(|SLYK|)", 3600); // 3 answers 2 in time; 1 stays unanswered
    now = at(4500);
    // Request 2 is already answered, so this reply falls to 1, although 1 was given up at 3001.
    // 4500 - 0 exceeds 3000, which makes the reply Late and turns the request from Unanswered to
    // AnsweredLate.
    arrive("(|SLYK|)", 4500); // 4: the late reply of 1
    EXPECT_EQ(seq(3).peer, 2);
    EXPECT_EQ(seq(3).state, State::InTime);
    EXPECT_EQ(seq(4).peer, 1);
    EXPECT_EQ(seq(4).state, State::Late);
    EXPECT_EQ(seq(4).roundTripMs, 4500);
    EXPECT_EQ(seq(1).state, State::AnsweredLate);
    EXPECT_EQ(seq(1).roundTripMs, 4500);

    // A new time-out applies to the requests still waiting.
    send(status_query(at(5000)), 5000); // 5
    journal.set_time_out_ms(10000);
    // 4000 ms have passed since 5000: more than the earlier 3000 but less than the new 10000, so
    // the request keeps waiting.
    now = at(9000);
    journal.check_time_outs();
    EXPECT_EQ(seq(5).state, State::Waiting);
    journal.set_time_out_ms(1000);
    // No check is called here: setting the shorter time-out judges the waiting requests at once,
    // and 4000 exceeds 1000.
    EXPECT_EQ(seq(5).state, State::Unanswered);
    EXPECT_EQ(journal.time_out_ms(), 1000);
}

// Nothing calls check_time_outs() here, so the state can change only if the journal acts on its
// own while wait_for lets events run.
TEST(Journal, MarksTheTimeOutByItselfOnTheClock)
{
    Journal journal; // the local clock
    journal.set_time_out_ms(30);
    journal.record_sent("(|SLLK|)", QDateTime::currentDateTime());
    EXPECT_EQ(journal.entry(0).state, State::Waiting);
    EXPECT_TRUE(wait_for([&] { return journal.entry(0).state == State::Unanswered; }, 2000));
}

// A reply has two times: when it reached the link and when the link delivers it. Holding the link
// separates them, 40 ms and more than 5000 ms after the request, to show that the journal uses the
// first, even where the request was marked unanswered in between.
TEST(Journal, RoundTripsCountFromTheArrivalNotFromWhenAHeldQueueLetsTheReplyGo)
{
    QDateTime now = kStart;
    RelaySimulator sim([&now] { return now; });
    InProcessLink link(sim);
    link.set_clock([&now] { return now; });
    link.set_dropping(true); // the test plays the replies
    link.reopen("127.0.0.1", 1080);
    Journal journal([&now] { return now; });
    // The journal must listen before the send, or the request would not be recorded and the reply
    // would have nothing to answer.
    journal.listen(link);

    ASSERT_TRUE(link.send(text_codec::encode(status_query(now))).isEmpty());
    link.hold(); // a message box is open
    now = kStart.addMSecs(40);
    link.play("(|SLYK|)");
    now = kStart.addMSecs(5000); // the operator reads the box; the time-out passes
    QCoreApplication::processEvents();
    journal.check_time_outs();
    // The reply is still in the link's queue, so the journal knows the request alone and marks it
    // after 5000 ms.
    EXPECT_EQ(journal.size(), 1);
    EXPECT_EQ(journal.entry(0).state, State::Unanswered);
    link.release();
    ASSERT_TRUE(wait_for([&] { return journal.size() == 2; }));
    EXPECT_EQ(journal.entry(1).at(), kStart.addMSecs(40));
    EXPECT_EQ(journal.entry(1).roundTripMs, 40);
    // The delivered reply carries its arrival time: 40 - 0 is within 3000, so it is InTime, and
    // the request goes from Unanswered to Answered instead of AnsweredLate.
    EXPECT_EQ(journal.entry(1).state, State::InTime);
    EXPECT_EQ(journal.entry(0).state, State::Answered);
}

// Refusals are counted as they happen, while accepted datagrams reach the journal only when the
// event loop turns. The counts are therefore complete while the journal is still empty.
TEST(Journal, RefusedDatagramsAreCountedByCauseAndNotJournaled)
{
    RelaySimulator sim([] { return kStart; });
    InProcessLink link(sim);
    link.set_clock([] { return kStart; });
    link.reopen("127.0.0.1", 1080);
    Journal journal([] { return kStart; });
    journal.listen(link);

    link.play("(|SLLO|)", false);
    link.play("(|SLLO|)", false);
    // The two datagrams from another sender take no place in the queue, so exactly three are too
    // many here and kMaxQueued are left to be journaled.
    for (qsizetype i = 0; i < Link::kMaxQueued + 3; ++i) // no event loop turn: the queue overflows
        link.play("(|SLYK|)");
    EXPECT_EQ(journal.refused(Link::Refusal::OtherSender), 2);
    EXPECT_EQ(journal.refused(Link::Refusal::QueueFull), 3);
    EXPECT_TRUE(journal.isEmpty());
    ASSERT_TRUE(wait_for([&] { return link.queued() == 0; }));
    EXPECT_EQ(journal.size(), Link::kMaxQueued);
    EXPECT_EQ(journal.left(), 0);
}

// Frames whose passwords hold bars, tags and Chinese: the journal shows each
// as the sent-data box does but for the passwords, "***" whatever their
// length, and no export holds a password.
TEST(Journal, PasswordsAreMaskedWithoutTheirLengthAndNeverKept)
{
    // Each secret holds a bar, and with it something a parser could take for structure: the tags
    // JK, OY and JT, or the frame's end |). Masking only up to the first bar would leave the rest
    // of the password readable.
    const QStringList secrets = {S("Pw|JK中文1"), S("Old|OYpw"), S("新密|)码"), S("Sch|JT|x")};
    FormState s;
    s.rm = "00";
    account::login(s, "00005", secrets[0]);
    // Each frame is built before s is changed for the next one, since it takes the values s has at
    // that moment.
    const request::Frame login = request::stamped(s, kStart);
    const request::Frame change = account::password_change(s, "00005", secrets[1], secrets[2]);
    s.ky = secrets[3];
    s.jt = schedule::default_schedule();
    const request::Frame write = schedule::write(s, 1, "2", QStringLiteral("0600Y0700B0800Y0900B"));
    switches::command(s, 2, "Z", "00005", secrets[0]);
    const request::Frame command = request::stamped(s, kStart);

    QDateTime now = kStart;
    Journal journal([&now] { return now; });
    // The expected text is masked from the frame's separate fields, where a bar inside a password
    // cannot be mistaken for a separator. The journal has only the encoded bytes and must find the
    // same bounds.
    auto fixed = [](const request::Frame& f) { return frame::join(frame::masked(f.fields, frame::MaskStyle::Fixed)); };
    for (const request::Frame* f : {&login, &change, &write, &command}) {
        // SameLength draws one star for each hidden character, as shown() does; the journal uses
        // Fixed, which does not give the length away.
        EXPECT_EQ(frame::masked_text(f->text, frame::MaskStyle::SameLength), f->shown()) << f->text.toStdString();
        journal.record_sent(text_codec::encode(f->text), now);
        EXPECT_EQ(journal.entry(journal.size() - 1).text(), fixed(*f));
    }
    // The console's own datagram coming back as a reply (a relay aimed at the
    // console itself) is masked too.
    journal.record_received(text_codec::encode(login.text), now);
    EXPECT_EQ(journal.entry(journal.size() - 1).text(), fixed(login));
    // Frames of no known shape: everything from the first secret on.
    EXPECT_EQ(frame::masked_text(S("(|SLLK|KYab|cd"), frame::MaskStyle::SameLength), S("(|SLLK|KY*****"));
    // a|b|XXq is seven characters and gives seven stars: a bar may belong to the password, so the
    // mask runs to the closing |). The frame before has no such end, so ab|cd is hidden to the end
    // of the text as five stars.
    EXPECT_EQ(frame::masked_text(S("(|SLLD|KYa|b|XXq|)"), frame::MaskStyle::SameLength), S("(|SLLD|KY*******|)"));
    EXPECT_EQ(frame::masked_text(S("(|SLYK|JKZZ|)"), frame::MaskStyle::SameLength), S("(|SLYK|JKZZ|)"));

    QBuffer csv, jsonl;
    csv.open(QIODevice::WriteOnly);
    jsonl.open(QIODevice::WriteOnly);
    journal::write_csv(journal, csv);
    journal::write_json_lines(journal, jsonl);
    for (const QString& secret : secrets) {
        // Each secret is looked for as UTF-8, which the exports are written in, and in the frames'
        // own encoding, in case raw bytes got through. None holds a quote, comma or backslash, so
        // escaping could not hide one from the search.
        for (const QByteArray& bytes : {csv.data(), jsonl.data()}) {
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << secret.toStdString();
            EXPECT_FALSE(bytes.contains(text_codec::encode(secret))) << secret.toStdString();
        }
        for (qsizetype i = 0; i < journal.size(); ++i) {
            EXPECT_FALSE(journal.entry(i).text().contains(secret)) << secret.toStdString();
            // The stored datagram is checked besides the shown text: masking has to happen before
            // the entry is kept, not when it is displayed.
            EXPECT_FALSE(journal.entry(i).datagram.contains(text_codec::encode(secret))) << secret.toStdString();
        }
    }
    EXPECT_TRUE(jsonl.data().contains("\"kind\":\"password_change\""));
    EXPECT_TRUE(jsonl.data().contains("\"account\":\"00005\""));
}

// A choice of entries completed with the other half of each pair: what the
// plan export and the results store take from a selection.
TEST_F(JournalTest, WithPeersAddsTheOtherHalfOfEachPairOnceInJournalOrder)
{
    // The pairs cross, 2 with 3 and 1 with 4, so merely adding neighbours would not give the
    // expected results.
    send(status_query(at(0)), 0); // 1
    send(status_query(at(100)), 100); // 2
    arrive("(|SLYK|)", 250); // 3 answers 2
    arrive("(|SLYK|)", 400); // 4 answers 1
    arrive("(|SLYK|)", 500); // 5 unpaired
    send(status_query(at(600)), 600); // 6 waiting

    auto seqs = [](const QList<const Entry*>& entries) {
        QList<qint64> out;
        for (const Entry* e : entries)
            out << e->seq;
        return out;
    };
    const struct {
        QList<qint64> chosen;
        QList<qint64> expected;
    } cases[] = {
        {{3}, {2, 3}}, // a reply brings its request, before it
        {{1}, {1, 4}}, // a request brings its reply
        {{4, 1}, {1, 4}}, // both halves chosen, out of order: each once, in order
        {{3, 4}, {1, 2, 3, 4}}, // crossed pairs
        {{6, 5}, {5, 6}}, // nothing to pair with
        {{}, {}},
    };
    for (const auto& c : cases) {
        QList<const Entry*> chosen;
        for (qint64 n : c.chosen)
            chosen << &seq(n);
        EXPECT_EQ(seqs(journal::with_peers(journal, chosen)), c.expected) << ::testing::PrintToString(c.chosen);
    }

    // The other half has left the journal: the entry comes alone.
    Journal small([this] { return now; }, 2);
    // The journal holds two entries, so the third record pushes out number 1. Number 2 still names
    // 1 as its peer, but find(1) is null, and with_peers() has to leave the absent half out
    // instead of returning a null pointer.
    small.record_sent(text_codec::encode(status_query(at(0))), at(0)); // 1
    small.record_received("(|SLYK|)", at(1)); // 2 answers 1
    small.record_received("(|SLYK|)", at(2)); // 3 unpaired; 1 leaves
    ASSERT_EQ(small.find(1), nullptr);
    ASSERT_EQ(small.find(2)->peer, 1);
    EXPECT_EQ(seqs(journal::with_peers(small, {small.find(2)})), QList<qint64>{2});
}

// Follows entries out of a journal bounded at 5, then what clear() resets, then a bound on bytes.
// Seven records push out 7 - 5 = 2 entries, so index 0 holds number 3.
TEST_F(JournalTest, KeepsTheLastEntriesAndCountsThoseThatLeft)
{
    Journal small([this] { return now; }, 5);
    for (int i = 0; i < 4; ++i)
        small.record_sent(text_codec::encode(status_query(at(i))), at(i)); // 1-4
    small.record_received("(|SLYK|)", at(10)); // 5 answers 4
    small.record_received("(|SLYK|)", at(11)); // 6 answers 3; 1 leaves
    // The pairing is made before the oldest entry is dropped. In the other order 2 would be gone
    // when 7 looks for a request, and 7 would be unpaired.
    small.record_received("(|SLYK|)", at(12)); // 7 answers 2; 2 leaves
    EXPECT_EQ(small.size(), 5);
    EXPECT_EQ(small.left(), 2);
    EXPECT_EQ(small.entry(0).seq, 3);
    EXPECT_EQ(small.find(2), nullptr);
    EXPECT_EQ(small.find(7)->peer, 2); // its request has left; the pair is still told
    small.record_received("(|SLYK|)", at(13)); // 8: request 1 left, so nothing is waiting
    EXPECT_EQ(small.find(8)->state, State::Unpaired);

    // Clearing forgets entries and counts; numbers go on.
    small.record_sent("(|SLLK|)", at(20)); // 9, waiting
    small.record_refused(Link::Refusal::OtherSender);
    small.clear();
    EXPECT_TRUE(small.isEmpty());
    EXPECT_EQ(small.left(), 0);
    EXPECT_EQ(small.refused(Link::Refusal::OtherSender), 0);
    small.record_received("(|SLYK|)", at(21));
    // Number 9 was waiting when the journal was cleared, yet this reply finds no request: clear()
    // forgets waiting requests too. The numbering is not restarted, so no number is used twice.
    EXPECT_EQ(small.entry(0).seq, 10);
    EXPECT_EQ(small.entry(0).state, State::Unpaired);

    // A flood of large datagrams: older entries leave before the bound.
    Journal budget([this] { return now; }, 100, 10000);
    for (int i = 0; i < 10; ++i)
        budget.record_received(QByteArray(3000, 'x'), at(i));
    // Three datagrams of 3000 bytes make 9000, within the budget of 10000; a fourth would make
    // 12000. The budget therefore stops the journal at 3 entries, far under its limit of 100, and
    // 10 - 3 = 7 have left.
    EXPECT_EQ(budget.size(), 3);
    EXPECT_EQ(budget.left(), 7);
}

// Fills the default bound and goes 5 past it: numbers 1 to 5 leave, so index 0 holds 6 and index
// 99999 holds 100005.
TEST_F(JournalTest, HoldsOneHundredThousandEntries)
{
    EXPECT_EQ(journal.bound(), 100000);
    const QByteArray reply = "(|SLYK|JKZZZZAAAA00000000|)";
    for (int i = 0; i < 100005; ++i)
        journal.record_received(reply, at(i));
    EXPECT_EQ(journal.size(), 100000);
    EXPECT_EQ(journal.left(), 5);
    EXPECT_EQ(journal.entry(0).seq, 6);
    EXPECT_EQ(journal.entry(99999).seq, 100005);
}

// A small journal: a login and its reply, a switch command answered late,
// and a reply nothing asked for, with Chinese texts, a field holding a comma
// and quotes, and a frame a spreadsheet would take for a formula.
struct SmallJournal : JournalTest {
    // The export tests compare whole outputs, so a change to these texts, times or their order
    // also changes the expected strings and the indexes used below.
    void SetUp() override
    {
        send(S("(|SLLD|ID00005|KY密码|JK|JT|KT|TV|JF|RM00|TM2503090805031|)"), 0);
        arrive(S("(|SLLD|)"), 120);
        send(S("(|SLLK|ID00005|KY密码|JK00Z0000000000000|JT|KT|TV|JF|RM00|TM2503090805041|)"), 1000);
        // 4001 - 1000 = 3001 is just over the time-out of 3000, so the command is already
        // unanswered when its reply comes at 4500, late with a round trip of 3500 ms.
        now = at(4001);
        journal.check_time_outs();
        arrive(S("=(|SLYK|JK00Z00000,\"A\"|WB") + kBlock + S("|KTK03|)"), 4500);
        // Both requests are answered by now, so this reply stays unpaired. Its code has no
        // caption, which leaves the meaning empty in the exports.
        arrive(S("(|SL模块离线|)"), 4600);
    }
    // The JSON export splits this block by position: eight characters of inputs (ZAZAZAZA), four
    // of temperature (0253 becomes 025.3), two of humidity (45), then eight analog values of four
    // digits, from 0123 to 1718.
    const QString kBlock = S("ZAZAZAZA02534501230456078901011112131415161718");
};

TEST_F(SmallJournal, CsvBytes)
{
    // Row 4 shows the quoting: its frame holds a comma and quotes, so the cell is quoted and the
    // inner quotes are doubled. An apostrophe goes before the leading = so that a spreadsheet
    // takes the cell as text. Values an entry does not have, such as the peer and round trip of
    // row 5, are empty cells.
    const QString expected =
        S("序号,时间,方向,代码,含义,对应序号,往返(ms),状态,数据帧\r\n"
          "1,2025-03-09 "
          "08:05:03.000,发送,LD,登录,2,120,已应答,(|SLLD|ID00005|KY***|JK|JT|KT|TV|JF|RM00|TM2503090805031|)\r\n"
          "2,2025-03-09 08:05:03.120,收到,LD,登录云服务成功,1,120,按时,(|SLLD|)\r\n"
          "3,2025-03-09 08:05:04.000,发送,LK,通电3,4,3500,超时后应答,"
          "(|SLLK|ID00005|KY***|JK00Z0000000000000|JT|KT|TV|JF|RM00|TM2503090805041|)\r\n"
          "4,2025-03-09 08:05:07.500,收到,YK,控制成功,3,3500,迟到,"
          "\"'=(|SLYK|JK00Z00000,\"\"A\"\"|WB") +
        kBlock +
        S("|KTK03|)\"\r\n"
          "5,2025-03-09 08:05:07.600,收到,模块离线,,,,无对应请求,(|SL模块离线|)\r\n");
    const QByteArray bytes = export_bytes(journal::Format::Csv);
    // The byte order mark comes once, before the header row, and lets spreadsheet programs
    // recognise the text as UTF-8.
    EXPECT_EQ(bytes.toStdString(), ("\xEF\xBB\xBF" + expected.toUtf8()).toStdString());
}

TEST_F(SmallJournal, JsonLinesBytes)
{
    // Each entry is one object on one line with its keys in alphabetical order. Sent entries carry
    // command and reply_seq, received ones result and request_seq; a peer of 0 or a round trip of
    // -1 becomes null. The raw strings need the delimiter j because the frames contain )", which
    // would end a plain raw string.
    const QString expected =
        S(R"j({"code":"LD","command":{"account":"00005","action":null,"key":null,"key_name":null,"kind":"login",)j"
          R"j("learn":null,"room":"00","schedule":null,"switch":null,"text":"登录"},"direction":"sent",)j"
          R"j("frame":"(|SLLD|ID00005|KY***|JK|JT|KT|TV|JF|RM00|TM2503090805031|)","reply_seq":2,"rtt_ms":120,)j"
          R"j("seq":1,"state":"answered","time":"2025-03-09T08:05:03.000+08:00"})j"
          "\n"
          R"j({"ac":null,"code":"LD","direction":"received","frame":"(|SLLD|)","request_seq":1,)j"
          R"j("result":{"caption":"登录云服务成功","code":"LD","message":null},"rtt_ms":120,"schedule":null,)j"
          R"j("seq":2,"state":"in_time","status":null,"switches":"","time":"2025-03-09T08:05:03.120+08:00"})j"
          "\n"
          R"j({"code":"LK","command":{"account":"00005","action":"on","key":null,"key_name":null,"kind":"switch",)j"
          R"j("learn":null,"room":"00","schedule":null,"switch":3,"text":"通电3"},"direction":"sent",)j"
          R"j("frame":"(|SLLK|ID00005|KY***|JK00Z0000000000000|JT|KT|TV|JF|RM00|TM2503090805041|)","reply_seq":4,)j"
          R"j("rtt_ms":3500,"seq":3,"state":"answered_late","time":"2025-03-09T08:05:04.000+08:00"})j"
          "\n"
          R"j({"ac":{"code":"K03","key":3,"name":"备用1"},"code":"YK","direction":"received",)j"
          R"j("frame":"=(|SLYK|JK00Z00000,\"A\"|WB)j") +
        kBlock +
        S(R"j(|KTK03|)","request_seq":3,"result":{"caption":"控制成功","code":"YK","message":null},)j"
          R"j("rtt_ms":3500,"schedule":null,"seq":4,"state":"late","status":{"analog":["0123","0456","0789",)j"
          R"j("0101","1112","1314","1516","1718"],"block":")j") +
        kBlock +
        S(R"j(","humidity":"45","inputs":"ZAZAZAZA","temperature":"025.3"},"switches":"00Z00000,\"A\"",)j"
          R"j("time":"2025-03-09T08:05:07.500+08:00"})j"
          "\n"
          R"j({"ac":null,"code":"模块离线","direction":"received","frame":"(|SL模块离线|)","request_seq":null,)j"
          R"j("result":{"caption":null,"code":"模块离线","message":null},"rtt_ms":null,"schedule":null,"seq":5,)j"
          R"j("state":"unpaired","status":null,"switches":"","time":"2025-03-09T08:05:07.600+08:00"})j"
          "\n");
    const QByteArray bytes = export_bytes(journal::Format::JsonLines);
    EXPECT_EQ(bytes.toStdString(), expected.toUtf8().toStdString());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
}

// The clipboard's rows guard a cell a spreadsheet would run as the CSV does:
// a reply's frame or its result code.
TEST_F(SmallJournal, ClipboardGuardsFormulasAsTheCsvDoes)
{
    // This becomes number 6 at index 5. Its frame starts with ( and is only quoted, but its code
    // starts with = and gets the apostrophe: the guard is decided for each cell, not for the row.
    arrive(S("(|SL=HYPERLINK(\"http://x.invalid\")|)"), 4700);
    const QString rows = journal::clipboard_text({&journal.entry(3), &journal.entry(5)});
    EXPECT_EQ(rows.toStdString(),
              (S("4\t2025-03-09 08:05:07.500\t收到\tYK\t控制成功\t3\t3500\t迟到\t\"'=(|SLYK|JK00Z00000,\"\"A\"\"|WB") +
               kBlock +
               S("|KTK03|)\"\n"
                 "6\t2025-03-09 08:05:07.700\t收到\t\"'=HYPERLINK(\"\"http://x.invalid\"\")\"\t\t\t\t无对应请求\t"
                 "\"(|SL=HYPERLINK(\"\"http://x.invalid\"\")|)\"\n"))
                  .toStdString());
    EXPECT_TRUE(export_bytes(journal::Format::Csv).contains("\"'=HYPERLINK(\"\"http://x.invalid\"\")\""));
}

TEST_F(SmallJournal, ExportGoesToAFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.jsonl");
    // The returned text is empty on success and holds a message on failure.
    EXPECT_TRUE(journal::export_to(journal, journal::Format::JsonLines, path).isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), export_bytes(journal::Format::JsonLines));
    // A folder that does not exist is not created; the export fails and says so.
    EXPECT_FALSE(journal::export_to(journal, journal::Format::Csv, dir.filePath("missing/journal.csv")).isEmpty());
}

} // namespace
