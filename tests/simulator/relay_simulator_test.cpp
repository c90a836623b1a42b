/*
 * Drives RelaySimulator::handle with request frames and checks the reply fields and the state it
 * keeps. request() builds a frame for module 00005, answer() hands it over and insists on a reply,
 * and field() picks one tagged value out of it. The simulator reads the fixture's now through its
 * clock, so a test moves time by assigning it. State carries over from one request to the next
 * within a test, so their order matters.
 */
#include "protocol/frame.h"
#include "simulator/relay_simulator.h"
#include "support/window_support.h"

#include <gtest/gtest.h>

namespace {

// A request as the console's data_rx builds it.
QString request(const char* sl, const char* ky, const QString& jk = {}, const QString& kt = {}, const QString& tv = {},
                const QString& jf = {}, const char* rm = "00")
{
    FormState s;
    s.sl = sl;
    s.id = "00005";
    s.ky = ky;
    s.jk = jk;
    s.kt = kt;
    s.tv = tv;
    s.jf = jf;
    s.rm = rm;
    s.tm = "2503090805031";
    return frame::join(frame::request_fields(s));
}

struct Simulator : ::testing::Test {
    QDateTime now{QDate(2025, 3, 10), QTime(12, 30)}; // a Monday
    RelaySimulator sim{[this] { return now; }};
    void SetUp() override { sim.add_module("00005", "pw"); }

    QString field(const QString& reply, const char* tag) { return frame::get_field(reply, S(tag)); }
    QString answer(const QString& req)
    {
        // A missing reply is recorded as a failure but does not stop the test: the caller gets an
        // empty string. Where silence is expected, sim.handle is called directly.
        const auto r = sim.handle(req);
        EXPECT_TRUE(r.has_value()) << req.toStdString();
        return r.value_or(QString());
    }
};

TEST_F(Simulator, AccountsDecideTheResultCode)
{
    EXPECT_EQ(field(answer(request("LD", "pw")), "|SL"), S("LD"));
    EXPECT_EQ(answer(request("LD", "bad")), S("(|SLLR|)"));
    EXPECT_EQ(answer(QString(request("LK", "pw")).replace("ID00005", "ID00006")), S("(|SLLO|)"));

    EXPECT_EQ(answer(S("(|SLLE|ID00005|KYpw|OYnew|)")), S("(|SLLE|)"));
    EXPECT_EQ(sim.password_of("00005"), S("new"));
    EXPECT_EQ(answer(request("LD", "pw")), S("(|SLLR|)"));
    EXPECT_EQ(field(answer(request("LD", "new")), "|SL"), S("LD"));
}

TEST_F(Simulator, SwitchCommandsAndTheStatusTheyReport)
{
    // Each position commands one switch and 0 leaves it alone. Z and A are reported as sent, X
    // starts a jog pulse reported as C, and B selects timer mode, reported as B while off and Y
    // while on.
    const QString on = answer(request("LK", "pw", "ZAXB000000000000"));
    EXPECT_EQ(field(on, "|SL"), S("YK"));
    // Switch 4 is in timer mode: at 12:30 the last slot passed is 12:00 "B", so it is off.
    EXPECT_EQ(field(on, "|JK"), S("ZACBAAAA00000000"));
    EXPECT_EQ(field(on, "|WB").size(), 46);
    EXPECT_EQ(field(on, "|KT"), S("K06"));

    now = now.addSecs(5); // the jog pulse is over
    now.setTime(QTime(13, 30)); // past the 13:00 "Y" slot
    const QString later = answer(request("LK", "pw"));
    // No command was sent: the clock alone ended the pulse, C to A, and turned switch 4 on, B to
    // Y.
    EXPECT_EQ(field(later, "|JK"), S("ZAAYAAAA00000000"));

    EXPECT_EQ(field(answer(request("LK", "pw", "ZZZZZZZZZZZZZZZZ")), "|JK"), S("ZZZZZZZZ00000000"));
    EXPECT_EQ(field(answer(request("LK", "pw", "0000000A00000000")), "|JK"), S("ZZZZZZZA00000000"));
}

// A stuck relay ignores every switch command, alone or in a vector, and
// keeps its mode; its schedule is still written. The others work on.
TEST_F(Simulator, StuckRelayKeepsItsModeAndTheStateTellsModesAndSchedules)
{
    answer(request("LK", "pw", "00Z0000000000000"));
    sim.set_stuck_relay(3);
    const QString week = S("0610Y0720B1830Y2340B").repeated(7);
    // Switch 3 is on and stuck, so the first three change nothing and the all-A vector leaves it
    // on. The last turns on 2, 4 and 5, which gives AZZZZAAA.
    for (const QString& jk : {S("00A0000000000000"), S("00X0000000000000"), S("00B0000000000000"),
                              S("AAAAAAAAAAAAAAAA"), S("0Z0ZZ00000000000")})
        answer(request("LK", "pw", jk));
    answer(S("(|SLLK|ID00005|KYpw|JT") + week + S("|JFX2|RM02|)"));
    EXPECT_EQ(field(answer(request("LK", "pw")), "|JK"), S("AZZZZAAA00000000"));
    // Keys learnt, by room, remote and key; a key pressed is not learnt.
    for (const char* key : {"|KT|TVS05|", "|KT|TVS05|", "|KTS05|TV|", "|KT|TVK05|", "|KTK01|TV|"})
        answer(S("(|SLLK|ID00005|KYpw|JK|JT") + S(key) + S("JF|RM02|TM2503090805031|)"));

    const std::optional<RelaySimulator::ModuleState> state = sim.state_of("00005");
    ASSERT_TRUE(state.has_value());
    using Mode = RelaySimulator::Mode;
    EXPECT_EQ(state->modes,
              (std::array{Mode::Off, Mode::On, Mode::On, Mode::On, Mode::On, Mode::Off, Mode::Off, Mode::Off}));
    EXPECT_EQ(state->schedules[2], week);
    EXPECT_EQ(state->schedules[0], S("0700Y1200B1300Y2200B").repeated(7));
    // The map key joins room, field tag and code: S05 sent twice in TV for room 02 counts 2 under
    // 02TVS05, while K05 and K01 leave no entry.
    EXPECT_EQ(state->learned, (QHash<QString, int>{{"02TVS05", 2}, {"02KTS05", 1}}));
    EXPECT_FALSE(sim.state_of("00006").has_value());

    sim.set_stuck_relay(3, false);
    EXPECT_EQ(field(answer(request("LK", "pw", "00A0000000000000")), "|JK"), S("AZAZZAAA00000000"));
}

TEST_F(Simulator, StatusBlockHasTheConsolesLayout)
{
    const QString wb = field(answer(request("LK", "pw")), "|WB");
    ASSERT_EQ(wb.size(), 46);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(wb[i] == u'Z' || wb[i] == u'A');
    for (int i = 8; i < 46; ++i)
        EXPECT_TRUE(wb[i].isDigit()) << i;
    now = now.addSecs(30);
    // The first 14 characters are left out, so a change in the eight relay letters cannot pass for
    // a moving value.
    EXPECT_NE(field(answer(request("LK", "pw")), "|WB").mid(14), wb.mid(14)); // analog values move
}

TEST_F(Simulator, SchedulesAreQueriedAndWritten)
{
    const QString stored = field(answer(request("LK", "pw", {}, {}, {}, "F2")), "|JT");
    // Seven days of 20 characters, each day four slots of time and letter such as 0700Y.
    ASSERT_EQ(stored.size(), 140);
    const QString edited = S("0630Y0700B0800Y2300B") + stored.mid(20);
    // The write carries "0" and the switch after the schedule on days 2 to 7.
    const QString write = S("(|SLLK|ID00005|KYpw|JT") + edited + S("02|JFX2|RM02|)");
    EXPECT_EQ(field(answer(write), "|JT"), edited);
    EXPECT_EQ(field(answer(request("LK", "pw", {}, {}, {}, "F2")), "|JT"), edited);
    // F3 held the same week as F2 before the write, so the old text here shows that the write did
    // not reach it.
    EXPECT_EQ(field(answer(request("LK", "pw", {}, {}, {}, "F3")), "|JT"), stored);
}

TEST_F(Simulator, KeysPerRoomAndTheAirConditionerState)
{
    // K29 goes in TV; room 00 still reports K06 in KT below, so a TV key does not overwrite it.
    EXPECT_EQ(field(answer(request("LK", "pw", {}, {}, "K29")), "|SL"), S("YK"));
    EXPECT_EQ(field(answer(request("LK", "pw", {}, "K05", {}, {}, "02")), "|KT"), S("K05"));
    EXPECT_EQ(field(answer(request("LK", "pw", {}, {}, {}, {}, "02")), "|KT"), S("K05"));
    EXPECT_EQ(field(answer(request("LK", "pw", {}, {}, {}, {}, "00")), "|KT"), S("K06")); // another room
    EXPECT_EQ(field(answer(request("LK", "pw", {}, "S01", {}, {}, "02")), "|KT"),
              S("K05")); // learning operates nothing
}

TEST_F(Simulator, WhatItDoesNotUnderstandGetsNoReply)
{
    // From the third entry on the account is valid, so the silence comes from the content: an
    // unknown command, a JK or JT of the wrong length, F9 or Q1 in JF, or an empty OY.
    for (const QString& junk : {S(""), S("hello"), S("(|SLXX|ID00005|KYpw|)"), S("(|SLLK|ID00005|KYpw|JKZZ|)"),
                                request("LK", "pw", {}, {}, {}, "F9"), request("LK", "pw", {}, {}, {}, "Q1"),
                                S("(|SLLK|ID00005|KYpw|JTshort|JFX1|RM01|)"), S("(|SLLE|ID00005|KYpw|OY|)")})
        EXPECT_FALSE(sim.handle(junk).has_value()) << junk.toStdString();
    EXPECT_EQ(sim.password_of("00005"), S("pw"));
}

} // namespace
