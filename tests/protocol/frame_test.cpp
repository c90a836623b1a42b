#include "protocol/frame.h"
#include "protocol/port_text.h"
#include "protocol/reply.h"
#include "protocol/request.h"
#include "protocol/text_codec.h"
#include "support/console_fixture.h"

#include <gtest/gtest.h>

#include <cfenv>

namespace {

TEST(RequestFrame, StatusQueryOfTheNinthOfMarch2025)
{
    FormState s;
    s.sl = "LK";
    s.id = "12345";
    s.ky = "pw9";
    s.rm = "00";
    // Gives 250309 for the date, 080503 for the time and 1 for Sunday.
    s.tm = frame::time_stamp(QDateTime(QDate(2025, 3, 9), QTime(8, 5, 3)));
    const frame::Fields fields = frame::request_fields(s);
    // Fields left empty still go out as a bare tag, so the order and number of tags do not depend
    // on what was filled in.
    EXPECT_EQ(frame::join(fields), S("(|SLLK|ID12345|KYpw9|JK|JT|KT|TV|JF|RM00|TM2503090805031|)"));
    EXPECT_EQ(frame::join(frame::masked(fields)), S("(|SLLK|ID12345|KY***|JK|JT|KT|TV|JF|RM00|TM2503090805031|)"));
}

TEST(RequestFrame, ValuesGoOutUnescapedAndMaskingCountsCharacters)
{
    FormState s;
    s.sl = "LD";
    // Four characters, one of them a bar, though more bytes in UTF-8; the mask below has four
    // stars.
    s.ky = S("密码|1");
    s.jk = "a|b";
    const frame::Fields fields = frame::request_fields(s);
    EXPECT_EQ(frame::join(fields), S("(|SLLD|ID|KY密码|1|JKa|b|JT|KT|TV|JF|RM|TM|)"));
    // Masking works on the fields before they are joined. In the joined text the password's bar
    // looks like the end of a field, and the 1 after it could be left showing.
    EXPECT_EQ(frame::join(frame::masked(fields)), S("(|SLLD|ID|KY****|JKa|b|JT|KT|TV|JF|RM|TM|)"));
}

TEST(RequestFrame, MaskingCoversTheNewPasswordAndLeavesEmptyValuesEmpty)
{
    const frame::Fields change{{"SL", "LE"}, {"ID", "1"}, {"KY", ""}, {"OY", "abcd"}};
    EXPECT_EQ(frame::join(frame::masked(change)), S("(|SLLE|ID1|KY|OY****|)"));
    // Joined and masked in one go, as in two.
    for (const frame::MaskStyle style : {frame::MaskStyle::SameLength, frame::MaskStyle::Fixed})
        EXPECT_EQ(frame::masked_join(change, style), frame::join(frame::masked(change, style)));
    // The fixed style writes three stars for the empty KY as well as for the four letters of OY,
    // so not even an empty password can be told.
    EXPECT_EQ(frame::masked_join(change, frame::MaskStyle::Fixed), S("(|SLLE|ID1|KY***|OY***|)"));
}

TEST(MaskedText, HidesEveryPasswordCharacterInBothStyles)
{
    // Joined text no longer says where a password with a bar in it ends, so the fields after it
    // must. In KYa|OYb|OYc the last |OY is taken as the tag, which leaves a|OYb as the password,
    // five stars. Where the shape is not known, too much is hidden and not too little: KYa|JK
    // gives four stars, one for each character of a|JK.
    struct Case {
        const char* text;
        const char* sameLength;
        const char* fixed;
    } cases[] = {
        // The console's three shapes: the password's end is known from the fields after it.
        {"(|SLLE|ID1|KYabc|OYwxyz|)", "(|SLLE|ID1|KY***|OY****|)", "(|SLLE|ID1|KY***|OY***|)"},
        {"(|SLLD|ID1|KYa|b|JK|JT|KT|TV|JF|RM00|TM2503090805031|)",
         "(|SLLD|ID1|KY***|JK|JT|KT|TV|JF|RM00|TM2503090805031|)",
         "(|SLLD|ID1|KY***|JK|JT|KT|TV|JF|RM00|TM2503090805031|)"}, // a bar in the password; fixed hides the length
        {"(|SLLD|ID1|KY|JK|JT|KT|TV|JF|RM00|TM2503090805031|)", "(|SLLD|ID1|KY|JK|JT|KT|TV|JF|RM00|TM2503090805031|)",
         "(|SLLD|ID1|KY***|JK|JT|KT|TV|JF|RM00|TM2503090805031|)"},
        {"(|SLLK|ID1|KY|JT|JFX1|RM01|)", "(|SLLK|ID1|KY|JT|JFX1|RM01|)", "(|SLLK|ID1|KY***|JT|JFX1|RM01|)"},
        {"(|SLLE|ID1|KYa|OYb|OYc|)", "(|SLLE|ID1|KY*****|OY*|)", "(|SLLE|ID1|KY***|OY***|)"}, // the last |OY is the tag
        // Any other shape: everything from the first secret on.
        {"(|SLLD|ID1|KYa|JK|)", "(|SLLD|ID1|KY****|)", "(|SLLD|ID1|KY***|)"},
        {"(|KY1|KY22|OY333|)", "(|KY******|OY***|)", "(|KY***|OY***|)"},
        {"(|SLLD|KY密码|)", "(|SLLD|KY**|)", "(|SLLD|KY***|)"},
        {"x|KYsecret", "x|KY******", "x|KY***"}, // cut short: up to the end
        {"(|SLLD|IDKY1|kyab|)", "(|SLLD|IDKY1|kyab|)", "(|SLLD|IDKY1|kyab|)"}, // a tag follows a bar; case matters
        {"|K", "|K", "|K"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frame::masked_text(S(c.text), frame::MaskStyle::SameLength), S(c.sameLength)) << c.text;
        EXPECT_EQ(frame::masked_text(S(c.text), frame::MaskStyle::Fixed), S(c.fixed)) << c.text;
    }
    const frame::Fields change{{"SL", "LE"}, {"KY", "ab|c"}, {"OY", "d"}};
    EXPECT_EQ(frame::join(frame::masked(change, frame::MaskStyle::Fixed)), S("(|SLLE|KY***|OY***|)"));
}

// What leaves the programs: passwords found by their field (or as a whole
// text), never as characters that happen to match.
TEST(Hidden, MasksFieldsAndWholeTextsAndNothingElse)
{
    struct Case {
        const char* text;
        QStringList secrets;
        const char* hidden;
    } cases[] = {
        // A reply and a switch value that hold the password's characters stay as they came.
        {"(|SLYK|JKAAZAAAAA00000000|)", {"A"}, "(|SLYK|JKAAZAAAAA00000000|)"},
        {"(|SLYK|JKAAAAAAAA00000000|)", {"0000"}, "(|SLYK|JKAAAAAAAA00000000|)"},
        {"Z", {"A"}, "Z"},
        // Messages that hold a word the password is made of.
        {"its schema is newer: use a newer norvik-cli", {"norvik"}, "its schema is newer: use a newer norvik-cli"},
        {"password authentication failed for user \"norvik\"",
         {"norvik"},
         "password authentication failed for user \"norvik\""},
        // The fields: KY and OY, whatever their value.
        {"(|SLLD|ID1|KYA|JK|JT|KT|TV|JF|RM00|TM2503090805031|)",
         {"A"},
         "(|SLLD|ID1|KY***|JK|JT|KT|TV|JF|RM00|TM2503090805031|)"},
        {"(|SLLE|ID1|KYold|OYnew|)", {}, "(|SLLE|ID1|KY***|OY***|)"},
        {"a reply came where none was expected: (|SLLD|KYecho|)",
         {},
         "a reply came where none was expected: (|SLLD|KY***|)"},
        // Each line its own: a frame's end is looked for in its line alone.
        {"(|SLLD|ID1|KYpw|JK|JT|KT|TV|JF|RM00|TM1|)\n(|SLYK|JKAZ|)\n(|SLLE|ID1|KYpw|OYnew|)",
         {"pw"},
         "(|SLLD|ID1|KY***|JK|JT|KT|TV|JF|RM00|TM1|)\n(|SLYK|JKAZ|)\n(|SLLE|ID1|KY***|OY***|)"},
        // The password as a whole text, or a whole line of one.
        {"norvik", {"norvik"}, "***"},
        {"first\nnorvik\nlast", {"other", "norvik"}, "first\n***\nlast"},
        {"norvik2", {"norvik"}, "norvik2"},
        {"", {""}, ""},
        {"\n", {}, "\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame::hidden(S(c.text), c.secrets), S(c.hidden)) << c.text;
}

TEST(TimeStamp, DigitsAndWeekday)
{
    // Two digits each for year, month, day, hour, minute and second, then the weekday from 1 for
    // Sunday to 7 for Saturday. The century is lost: 1999 gives 99 and 2100 gives 00. Without a
    // time Qt returns 0 for the date's parts, -1 for the clock's and 0 for the weekday, which
    // gives 000000, -1-1-1 and 1.
    struct Case {
        QDateTime at;
        const char* stamp;
    } cases[] = {
        {QDateTime(QDate(2007, 1, 1), QTime(0, 0, 0)), "0701010000002"}, // Monday midnight
        {QDateTime(QDate(2025, 3, 9), QTime(8, 5, 3)), "2503090805031"}, // Sunday
        {QDateTime(QDate(2024, 12, 28), QTime(23, 59, 59)), "2412282359597"}, // Saturday
        {QDateTime(QDate(2000, 2, 29), QTime(12, 30, 9)), "0002291230093"}, // Tuesday, leap day
        {QDateTime(QDate(1999, 10, 31), QTime(9, 9, 9)), "9910310909091"}, // Sunday
        {QDateTime(QDate(2100, 1, 1), QTime(1, 2, 3)), "0001010102036"}, // Friday
        {QDateTime(), "000000-1-1-11"}, // no time at all: as written before, never cut short
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame::time_stamp(c.at), S(c.stamp)) << c.at.toString(Qt::ISODate).toStdString();
}

TEST(GetField, FindsTheValueOfTheFirstTagUpToTheNextBar)
{
    // The bar before a tag is part of what is searched for, so letters inside a value do not count
    // as a tag. A missing tag, an empty value and a value without a closing bar all give an empty
    // text.
    struct Case {
        const char* reply;
        const char* tag;
        const char* value;
    } cases[] = {
        {"(|SLYK|JKZZZZZZZZAAAAAAAA|)", "|SL", "YK"},
        {"(|SLYK|JKZZZZZZZZAAAAAAAA|)", "|JK", "ZZZZZZZZAAAAAAAA"},
        {"(|SLYK|JKZZZZZZZZAAAAAAAA|)", "|WB", ""},
        {"(|SLLD", "|SL", ""}, // no closing bar
        {"(|SLLO|SLYK|)", "|SL", "LO"}, // the first occurrence counts
        {"(|slLO|)", "|SL", ""}, // case matters
        {"x|SLLO|", "|SL", "LO"}, // no frame around it
        {"(|SL|JKZ|)", "|SL", ""}, // bar right after the tag
        {"", "|SL", ""},
        {"(|KT模式|)", "|KT", "模式"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame::get_field(S(c.reply), S(c.tag)), S(c.value)) << c.reply << " " << c.tag;
}

// One walk for several tags gives what get_field gives for each, and says
// which tags occur at all.
TEST(GetField, SeveralTagsInOneWalkAsEachAlone)
{
    const std::array<QStringView, 5> tags{u"|SL", u"|JK", u"|WB", u"|KT", u"|TM"};
    const char* frames[] = {
        "(|SLYK|JKZZZZZZZZAAAAAAAA|)",
        "(|SLLD",
        "(|SLLO|SLYK|JK|JKAZ|)",
        "(|slLO|SL|)",
        "x|SLLO|",
        "||SL||JK|WBx",
        "(|KT模式|WB|TM1|",
        "",
        "|",
        "(|TM|SL",
    };
    for (const char* text : frames) {
        const QString f = S(text);
        const auto found = frame::get_fields(f, tags);
        for (std::size_t k = 0; k < tags.size(); ++k) {
            const QString tag = tags[k].toString();
            EXPECT_EQ(found[k].value.toString(), frame::get_field(f, tag)) << text << " " << tag.toStdString();
            // An empty value does not tell whether the tag was there: in "(|SLLD" the tag |SL is
            // found, but its value is empty for want of a closing bar.
            EXPECT_EQ(found[k].found, f.contains(tag)) << text << " " << tag.toStdString();
        }
    }
}

TEST(GetField, HandlesTagsBeyondThe16BitRange)
{
    // The tag starts at offset 40000, above 32767, where a signed 16-bit position would turn
    // negative.
    const QString reply = QString(40000, u'x') + S("|SLYK|");
    EXPECT_EQ(frame::get_field(reply, S("|SL")), S("YK"));
}

TEST(Csrst, EmptiesTheCommandFieldsOnly)
{
    FormState s;
    s.sl = "LK";
    s.id = "1";
    s.ky = "2";
    s.oy = "3";
    s.rm = "04";
    s.jk = s.jt = s.kt = s.tv = s.tm = s.jf = "x";
    csrst(s);
    EXPECT_TRUE(s.jk.isEmpty() && s.jt.isEmpty() && s.kt.isEmpty() && s.tv.isEmpty() && s.tm.isEmpty() &&
                s.jf.isEmpty());
    // The five fields that must survive, in one text: LK, 1, 2, 3 and 04 give LK12304.
    EXPECT_EQ(s.sl + s.id + s.ky + s.oy + s.rm, S("LK12304"));
}

TEST(PortText, LeadingNumberRoundedHalfToEven)
{
    // White space is dropped even between digits, then the longest number at the start is read,
    // with sign, fraction and exponent, and what follows is ignored; no number gives 0. Halves go
    // to the even neighbour, 1080.5 to 1080 but 1081.5 to 1082. A value too large stops at
    // 2147483647, and 70000 passes, so the range of a port is not checked here.
    struct Case {
        const char* text;
        qint64 port;
    } cases[] = {
        {"1080", 1080},
        {"", 0},
        {"59995 ", 59995},
        {"59995abc", 59995},
        {"1080.5", 1080},
        {"1081.5", 1082},
        {" 1 0\t8\n0", 1080},
        {"abc", 0},
        {"-5", -5},
        {"1e3", 1000},
        {"2.5", 2},
        {"3.5", 4},
        {"70000", 70000},
        {".5", 0},
        {"1.", 1},
        {"99999999999", 2147483647},
        {"+7", 7},
        {"1e", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(port_from_text(S(c.text)), c.port) << '"' << c.text << '"';

    // Reading a port neither depends on nor changes the process's rounding mode.
    const int mode = std::fegetround();
    // Rounding by the current mode would now turn 1080.5 into 1081, so the 1080 below shows that
    // the mode is not used.
    std::fesetround(FE_UPWARD);
    EXPECT_EQ(port_from_text(S("1080.5")), 1080);
    EXPECT_EQ(port_from_text(S("-2.5")), -2);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    // Put back for the tests that run after this one. The checks above are EXPECTs, which do not
    // leave the test early, so this line is reached even if they fail.
    std::fesetround(mode);
}

TEST(Reply, FieldsIntoTheRecordAndResultCodes)
{
    FormState s;
    // Filled beforehand, so that the reply, which has neither tag, is seen to clear them and not
    // just to leave them alone.
    s.jt = QString(140, u'0');
    s.kt = "K03";
    reply::take(s, reply::parse(S("(|SLYK|JKZAC|)")));
    EXPECT_EQ(s.Data, S("(|SLYK|JKZAC|)"));
    EXPECT_EQ(s.sl, S("YK"));
    EXPECT_EQ(s.jk, S("ZAC"));
    EXPECT_TRUE(s.wb.isEmpty() && s.kt.isEmpty() && s.jt.isEmpty()); // a missing tag empties its field

    EXPECT_EQ(reply::result_row("YK")->caption, S("控制成功"));
    EXPECT_TRUE(reply::result_row("YK")->message.isEmpty());
    EXPECT_EQ(reply::result_row("LR")->message, S("密码错误，请检查！"));
    EXPECT_TRUE(reply::result_row("LE")->copyNewPassword);
    // Codes match in full and with their case: nothing, small letters, one letter more and an
    // unknown pair all give no row.
    for (const char* unknown : {"", "yk", "YKX", "XX"})
        EXPECT_FALSE(reply::result_row(S(unknown)).has_value()) << unknown;
}

} // namespace
