// The report names commands and values as the console does, whichever
// front end recorded them.
#include "cli/results.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportNames, CommandsOfTheClientReadAsTheConsolesAndOthersStayAsTheyAre)
{
    // A row whose two strings are equal expects the text back untouched. One wrong part is enough
    // for that: switch 9 where 8 is still named, the action "up", an unknown key, or a trailing
    // word such as "loudly".
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"login", "登录"},
        {"passwd", "修改密码"},
        {"status", "查询状态"},
        {"all on", "全部通电"},
        {"all off", "全部断电"},
        {"switch 3 on", "通电3"},
        {"switch 8 off", "断电8"},
        {"switch 1 jog", "点动1"},
        {"switch 2 timer", "定时2"},
        {"schedule get mon --switch 4", "查询定时 开关4"},
        {"schedule set week --switch 1", "写入定时 开关1"},
        {"tv 音量+", "电视 音量+ (遥控)"},
        {"tv 音量+ learn", "电视 音量+ (学习)"},
        {"ac 制冷", "空调 制冷 (遥控)"},
        // The console's own, and what reads as no command, unchanged.
        {"查询状态", "查询状态"},
        {"通电3", "通电3"},
        {"switch 9 on", "switch 9 on"},
        {"switch 3 up", "switch 3 up"},
        {"tv nosuchkey", "tv nosuchkey"},
        {"ac 制冷 loudly", "ac 制冷 loudly"},
        {"raw", "raw"},
        {"", ""},
    };
    // The table holds Chinese text, so both sides are decoded as UTF-8 before comparing. EXPECT_EQ
    // lets the remaining rows run after a mismatch, and the streamed command tells which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(cli::command_caption(QString::fromUtf8(c.stored)), QString::fromUtf8(c.shown)) << c.stored;
}

TEST(ReportNames, ValuesAsTheConsoleNamesThem)
{
    EXPECT_EQ(cli::value_caption("temperature"), "温度");
    EXPECT_EQ(cli::value_caption("humidity"), "湿度");
    // Stored channels count from 1 but their captions from 0, so channel 1 reads 模拟量0 and channel
    // 8 reads 模拟量7.
    EXPECT_EQ(cli::value_caption("channel 1"), "模拟量0");
    EXPECT_EQ(cli::value_caption("channel 8"), "模拟量7");
    // Past channel 8 the name comes back as stored.
    EXPECT_EQ(cli::value_caption("channel 9"), "channel 9");
    // The number must be the whole rest of the name: "1x" is not taken as 1.
    EXPECT_EQ(cli::value_caption("channel 1x"), "channel 1x");
    EXPECT_EQ(cli::value_caption("switch 1"), "switch 1");
}

} // namespace
