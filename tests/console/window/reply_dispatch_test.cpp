/*
 * Feeds raw replies to a started form through the console fixture and checks what the operator
 * then sees (captions, message boxes, received text) and which fields the form's state holds. Each
 * test gets its own form from SetUp, but the cases of a table share it. A later case therefore
 * also shows that a reply overwrites what the one before it left behind.
 */
#include "console/window/colours.h"
#include "support/console_fixture.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The "!" of the expected strings has no case of its own and reaches the default, so the same
// letter serves for a missing state.
QString caption_of(char state)
{
    switch (state) {
    case 'Z':
        return S("通电");
    case 'A':
        return S("断电");
    case 'C':
        return S("点动");
    default:
        return S("!");
    }
}

struct Replies : ::testing::Test {
    ConsoleFixture console;
    Form1* f = nullptr;
    void SetUp() override { f = &console.start(); }
};

TEST_F(Replies, ResultCodesSetTheLabelAndTheirMessages)
{
    struct Case {
        const char* reply;
        const char* label; // nullptr: unchanged
        const char* message; // nullptr: none
    } cases[] = {
        {"(|SLYK|)", "控制成功", nullptr},
        {"(|SLLD|)", "登录云服务成功", nullptr},
        {"(|SLLO|)", "找不到模块", "找不到模块，请检查模块是否良好在线！"},
        {"(|SLLR|)", "密码错误！", "密码错误，请检查！"},
        {"(|SLLE|)", "密码修改成功！请用新密码登录！", "密码修改成功！请用新密码登录，并牢记！"},
        {"(|SLyk|)", nullptr, nullptr},
        {"(|SLYKX|)", nullptr, nullptr},
        {"(|JKZZ|)", nullptr, nullptr},
        {"garbage", nullptr, nullptr},
        {"(|SLLD", nullptr, nullptr}, // no closing bar: empty code
        {"x|SLLO|", "找不到模块", "找不到模块，请检查模块是否良好在线！"},
    };
    // The code must match whole and in case: SLyk and SLYKX change nothing. The bars delimit it,
    // not the brackets, so x|SLLO| still counts.
    for (const Case& c : cases) {
        // Without this reset an unchanged label could not be told from one set again to the text
        // of the case before.
        control<QLabel>(*f, "Label_dl")->setText("before");
        console.messages->texts.clear();
        console.reply(c.reply);
        EXPECT_EQ(control<QPlainTextEdit>(*f, "texttx")->toPlainText(), S(c.reply));
        EXPECT_EQ(control<QLabel>(*f, "Label_dl")->text(), c.label ? S(c.label) : S("before")) << c.reply;
        EXPECT_EQ(console.messages->texts, c.message ? QStringList{S(c.message)} : QStringList{}) << c.reply;
    }
}

TEST_F(Replies, EveryReplyRefreshesTheStatusWhateverItsLengthOrCode)
{
    struct Case {
        const char* reply;
        const char* states; // first letters of the eight captions, "!" for unknown
        const char* temperature;
        const char* humidity;
    } cases[] = {
        {"(|SLYK|JKZZZZZZZZAAAAAAAA|)", "ZZZZZZZZ", "温度:.", "湿度:%"},
        {"(|SLYK|JKZAC|)", "ZAC!!!!!", "温度:.", "湿度:%"},
        {"(|SLLR|JKAAAAAAAA|WBZZZZZZZZ12345|)", "AAAAAAAA", "温度:123.4", "湿度:5%"},
        {"(|SLqq|WB"
         "AAAAAAAA"
         "0231"
         "60"
         "00000000000000000000000000000000"
         "|)",
         "!!!!!!!!", "温度:023.1", "湿度:60%"},
        {"(|SLYK|)", "!!!!!!!!", "温度:.", "湿度:%"},
    };
    // In WBZZZZZZZZ12345 the eight letters come first, then four digits of temperature, 1234 shown
    // as 123.4, then up to two of humidity, here just 5. A field that is too short leaves the
    // fixed parts of the caption standing, as in "温度:.".
    for (const Case& c : cases) {
        console.reply(c.reply);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(control<QLabel>(*f, "Labeljk", i)->text(), caption_of(c.states[i])) << c.reply << " switch " << i;
        }
        EXPECT_EQ(control<QLabel>(*f, "Label_wd")->text(), S(c.temperature)) << c.reply;
        EXPECT_EQ(control<QLabel>(*f, "Label_sd")->text(), S(c.humidity)) << c.reply;
    }
    EXPECT_EQ(text_colour(control<QLabel>(*f, "Labelwb", 0)), QColor(0, 0, 0));
}

TEST_F(Replies, OnFailureTheLabelChangesFirstAndTheDisplaysOnlyAfterTheBoxCloses)
{
    for (const char* code : {"LO", "LR"}) {
        control<QPushButton>(*f, "Command_CX")->click();
        console.sent();
        QString label;
        QString firstSwitch;
        // The hook writes to locals of this pass, so each pass installs its own before its reply
        // comes in. It runs while the box is up and catches the labels at that moment.
        console.messages->on_show = [&](const QString&) {
            label = control<QLabel>(*f, "Label_dl")->text();
            firstSwitch = control<QLabel>(*f, "Labeljk", 0)->text();
        };
        console.reply(QByteArray("(|SL") + code + "|JKZZZZZZZZ|)");
        EXPECT_EQ(label, code == QByteArray("LO") ? S("找不到模块") : S("密码错误！"));
        // The click on the query had set the question mark.
        EXPECT_EQ(firstSwitch, S("?"));
        EXPECT_EQ(control<QLabel>(*f, "Labeljk", 0)->text(), S("通电"));
    }
}

TEST_F(Replies, ReceivedBoxShowsEachReplyAsReceivedAndFieldsAreKept)
{
    console.reply("(|SLYK|JKZ|WB123|KTK05|JT" + QByteArray(140, '1') + "|)");
    EXPECT_EQ(f->state().sl, S("YK"));
    EXPECT_EQ(f->state().jk, S("Z"));
    EXPECT_EQ(f->state().wb, S("123"));
    EXPECT_EQ(f->state().kt, S("K05"));
    EXPECT_EQ(f->state().jt, QString(140, u'1'));
    console.reply("(|SLYK|)");
    EXPECT_EQ(control<QPlainTextEdit>(*f, "texttx")->toPlainText(), S("(|SLYK|)"));
    // Fields absent from a reply are emptied, not carried over from the last one.
    EXPECT_TRUE(f->state().jk.isEmpty() && f->state().wb.isEmpty() && f->state().kt.isEmpty() &&
                f->state().jt.isEmpty());
}

} // namespace
