/*
 * Checks the text frames in both directions: a FormState joined into a request, a reply parsed
 * into its views, and a request decoded back into the command it stands for. A request is made
 * either by steps that fill the record before request::stamped joins it, or from listed fields
 * alone by request::own; both leave the sent text in rxdata. The table of cases passes each built
 * frame through command::decode and command::describe, so a change to a builder needs the matching
 * change in the decoder.
 */
#include "protocol/command.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "rules/account/account.h"
#include "rules/remote/remote.h"
#include "rules/schedule/schedule.h"
#include "rules/switches/switches.h"
#include "support/window_support.h"

#include <gtest/gtest.h>

namespace {

// Gives the stamp 2503090805031: year, month, day, hour, minute and second in two digits each,
// then a closing 1 on this Sunday, where Qt's dayOfWeek() would be 7.
const QDateTime kSunday(QDate(2025, 3, 9), QTime(8, 5, 3));

TEST(Request, StampedJoinsTheRecordKeepsItAsSentAndEmptiesTheSchedule)
{
    FormState s;
    s.sl = "LK";
    s.id = "12345";
    s.ky = S("密码");
    s.jt = QString(140, u'1');
    s.kt = "K02";
    s.rm = "03";
    const request::Frame out = request::stamped(s, kSunday);
    // Fields with no value still go out as bare tags, here JK, TV and JF, and the order of the
    // tags is fixed.
    const QString expected =
        S("(|SLLK|ID12345|KY密码|JK|JT") + QString(140, u'1') + S("|KTK02|TV|JF|RM03|TM2503090805031|)");
    EXPECT_EQ(out.text, expected);
    EXPECT_EQ(s.rxdata, expected);
    EXPECT_EQ(s.tm, S("2503090805031"));
    EXPECT_TRUE(s.jt.isEmpty());
    // Only shown() masks the value of KY; text and rxdata hold it as sent.
    EXPECT_EQ(out.shown(),
              S("(|SLLK|ID12345|KY**|JK|JT") + QString(140, u'1') + S("|KTK02|TV|JF|RM03|TM2503090805031|)"));

    // A frame built outside data_rx keeps the schedule and carries no stamp.
    s.jt = QString(140, u'2');
    // Only the listed fields go out, so the ID and KY still in the record are absent, but rxdata
    // is overwritten all the same.
    const request::Frame own = request::own(s, {{"SL", "LE"}, {"OY", "x"}});
    EXPECT_EQ(own.text, S("(|SLLE|OYx|)"));
    EXPECT_EQ(s.rxdata, own.text);
    EXPECT_EQ(s.jt.size(), 140);
}

TEST(Reply, ViewsOfAWholeAndOfAShortReply)
{
    // The block is 8 inputs, 4 digits of temperature, 2 of humidity and 8 channels of 4
    // characters: 8 + 4 + 2 + 32 = 46. Channel n starts at 14 + 4n, so channel 7 starts at 42.
    // Temperature 0235 splits into 023 and 5.
    const QString wb = S("ZAZa0000"
                         "0235"
                         "45"
                         "01234567890123456789012345678901");
    ASSERT_EQ(wb.size(), 46);
    const reply::Reply whole =
        reply::parse(S("(|SLYK|JKZACBY000|WB") + wb + S("|KTS05|JT") + QString(140, u'0') + S("|)"));
    EXPECT_EQ(whole.result()->caption, S("控制成功"));
    EXPECT_EQ(whole.switch_letter(4), S("Y"));
    EXPECT_EQ(whole.input(3), S("a"));
    EXPECT_EQ(whole.temperature_whole(), S("023"));
    EXPECT_EQ(whole.temperature_tenth(), S("5"));
    EXPECT_EQ(whole.humidity(), S("45"));
    ASSERT_TRUE(whole.has_status_block());
    EXPECT_EQ(whole.analog_raw(0), wb.mid(14, 4));
    EXPECT_EQ(whole.analog_raw(7), wb.mid(42, 4));
    EXPECT_EQ(whole.ac_key(), 5);
    EXPECT_TRUE(whole.has_schedule());

    // A view past the end of its field gives an empty value instead of failing. JK holds two
    // letters, so index 2 is empty; WB holds four characters, so input 3 is the last one there,
    // and 5 characters of JT are no schedule.
    const reply::Reply shortOne = reply::parse(S("(|SLzz|JKZA|WBZZ02|JT0100Y|)"));
    EXPECT_FALSE(shortOne.result().has_value());
    EXPECT_EQ(shortOne.switch_letter(2), QString());
    EXPECT_EQ(shortOne.input(3), S("2"));
    EXPECT_EQ(shortOne.input(4), QString());
    EXPECT_EQ(shortOne.temperature_whole(), QString());
    EXPECT_FALSE(shortOne.has_status_block());
    EXPECT_EQ(shortOne.analog_raw(0), QString()); // only a whole block carries the channels
    EXPECT_FALSE(shortOne.ac_key().has_value());
    EXPECT_FALSE(shortOne.has_schedule());
}

// Each request the console builds, through the rooms' own steps, read back.
TEST(Command, EveryRequestOfTheConsoleReadsBackAsItsCommand)
{
    using command::Kind;
    using command::SwitchAction;
    struct Case {
        const char* what;
        // Most steps only fill the record and need stamped() to join it; password_change and
        // schedule::write return a finished frame.
        std::function<request::Frame(FormState&)> build;
        Kind kind;
        // Counts from 0, while the description counts from 1: target 7 reads as 点动8. It is -1 when
        // the request names no single switch, as key is when there is no key.
        int target;
        SwitchAction action;
        int key;
        bool learn;
        const char* described;
    };
    const QString id = "00005";
    const QString ky = "pw";
    const Case cases[] = {
        {"login",
         [&](FormState& s) {
             account::login(s, id, ky);
             return request::stamped(s, kSunday);
         },
         Kind::Login, -1, SwitchAction::On, -1, false, "登录"},
        {"password change", [&](FormState& s) { return account::password_change(s, id, ky, "new"); },
         Kind::PasswordChange, -1, SwitchAction::On, -1, false, "修改密码"},
        {"status",
         [&](FormState& s) {
             // The same step serves three requests: an empty command asks for the status, kAllOn
             // and kAllOff switch the whole panel.
             switches::whole_panel(s, QString(), id, ky);
             return request::stamped(s, kSunday);
         },
         Kind::Status, -1, SwitchAction::On, -1, false, "查询状态"},
        {"all on",
         [&](FormState& s) {
             switches::whole_panel(s, switches::kAllOn, id, ky);
             return request::stamped(s, kSunday);
         },
         Kind::AllOn, -1, SwitchAction::On, -1, false, "全部通电"},
        {"all off",
         [&](FormState& s) {
             switches::whole_panel(s, switches::kAllOff, id, ky);
             return request::stamped(s, kSunday);
         },
         Kind::AllOff, -1, SwitchAction::On, -1, false, "全部断电"},
        {"jog 8",
         [&](FormState& s) {
             switches::command(s, 7, "X", id, ky);
             return request::stamped(s, kSunday);
         },
         Kind::Switch, 7, SwitchAction::Jog, -1, false, "点动8"},
        {"timer 3",
         [&](FormState& s) {
             switches::command(s, 2, "B", id, ky);
             return request::stamped(s, kSunday);
         },
         Kind::Switch, 2, SwitchAction::Timer, -1, false, "定时3"},
        {"schedule query with a KT left by a reply",
         [&](FormState& s) {
             // A value left in the record must not change what the query decodes to: still a
             // schedule query, with key -1.
             s.kt = "K05";
             schedule::query(s, "4");
             return request::stamped(s, kSunday);
         },
         Kind::ScheduleQuery, 4, SwitchAction::On, -1, false, "查询定时 开关5"},
        {"schedule write on a Monday",
         [&](FormState& s) {
             s.jt = schedule::default_schedule();
             // 2 is the Monday, in line with the 1 that ends a Sunday's stamp. The day's text has
             // 20 characters, a seventh of the 140 in a whole schedule.
             return schedule::write(s, 2, "6", QStringLiteral("0700Y1200B1300Y2200B"));
         },
         Kind::ScheduleWrite, 6, SwitchAction::On, -1, false, "写入定时 开关7"},
        {"TV key in learn mode",
         [&](FormState& s) {
             // 29 is the highest key tried here; the next test expects TVK30 to be refused.
             remote::tv_key(s, remote::Mode::Learn, 29, id, ky);
             return request::stamped(s, kSunday);
         },
         Kind::TvKey, -1, SwitchAction::On, 29, true, "电视 ↘ (学习)"},
        {"AC key",
         [&](FormState& s) {
             remote::ac_key(s, remote::Mode::Control, 6, id, ky);
             return request::stamped(s, kSunday);
         },
         Kind::AcKey, -1, SwitchAction::On, 6, false, "空调 关机 (遥控)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case, since the steps write into it and a field left by one
        // would show up in the next frame.
        FormState s;
        s.rm = "02";
        const command::Command got = command::decode(c.build(s).text);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.target, c.target);
        // Other kinds carry no switch action, so the On in their rows is only a filler and is not
        // compared.
        if (c.kind == Kind::Switch) {
            EXPECT_EQ(got.action, c.action);
        }
        EXPECT_EQ(got.key, c.key);
        EXPECT_EQ(got.learn, c.learn);
        EXPECT_EQ(command::describe(got), S(c.described));
        // The schedule requests send the account the record holds: none here.
        if (c.kind != Kind::PasswordChange) {
            EXPECT_EQ(got.account, c.kind == Kind::ScheduleQuery || c.kind == Kind::ScheduleWrite ? QString() : id);
        }
    }
}

TEST(Command, WhatIsNoneOfTheConsolesRequestsIsOther)
{
    // Near misses as well as rubbish: a JK with two letters set, one with its letter at index 9,
    // one of just three letters, and key numbers out of range. Empty text must decode to Other
    // too.
    for (const char* frame : {"", "garbage", "(|SLXX|)", "(|SLLK|JK0Z0Z000000000000|)", "(|SLLK|JK000000000Z000000|)",
                              "(|SLLK|JKZZZ|)", "(|SLLK|JFF9|)", "(|SLLK|TVK30|)", "(|SLLK|KTK08|)", "(|SLLE|)"}) {
        EXPECT_EQ(command::decode(S(frame)).kind, command::Kind::Other) << frame;
    }
    // JT holds 142 characters here; the schedule is the first 140, and the 01 after them stays out
    // of it.
    const command::Command w = command::decode(S("(|SLLK|JT") + QString(140, u'0') + S("01|JFX1|RM01|)"));
    EXPECT_EQ(w.schedule, QString(140, u'0')); // without the switch the module wants after it
}

} // namespace
