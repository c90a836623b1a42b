#include "protocol/text_codec.h"
#include "simulator/sim_log.h"
#include "support/window_support.h"

#include <gtest/gtest.h>

namespace {

// Nothing in a log line may reach a terminal as a control code.
bool holds_control(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || QChar::category(c) == QChar::Other_Format ||
            QChar::category(c) == QChar::Other_Surrogate || c == 0x2028 || c == 0x2029)
            return true;
    }
    return false;
}

TEST(SimLog, DatagramTextEscapesWhatIsNotPrintable)
{
    struct Case {
        QByteArray datagram;
        const char* shown;
    } cases[] = {
        {"(|SLLD|ID00005|KYpw|JK|JT|KT|TV|JF|RM00|TM2503090805031|)",
         "(|SLLD|ID00005|KY***|JK|JT|KT|TV|JF|RM00|TM2503090805031|)"},
        {"(|SLLD|ID00005|KYpw|RM00|)", "(|SLLD|ID00005|KY***|)"}, // no known shape: all after the password
        {"(|SLLD|ID\x1b[2J\x1b]0;owned\a|)", "(|SLLD|ID\\e[2J\\e]0;owned\\a|)"}, // ESC and BEL
        {"(|SLLD|\r\n|)\n", "(|SLLD|\\r\\n|)\\n"}, // one line, whatever it holds
        {QByteArray("a\0b\tc\x7f\\", 7), "a\\x00b\\tc\\x7F\\\\"},
        {"\x80|\xff|\x81\x7f|\x81\x30|", "\\x80|\\xFF|\\x81\\x7F|\\x810|"}, // bytes that start no character
        {"\x81", "\\x81"}, // a character cut at the end
        {text_codec::encode(S("(|KT模式|)")), "(|KT模式|)"},
        {text_codec::encode(S("a\u202Eb\u0085c\u2028d")), "a\\u{202E}b\\u{0085}c\\u{2028}d"},
        {text_codec::encode(S("\U0001F600")), "\U0001F600"}, // four bytes, outside the BMP
        {text_codec::encode(QString(QChar::ReplacementCharacter)), "\uFFFD"}, // itself, sent as such
        {"\x84\x32\x81\x30", "\\x842\\x810"}, // the form of a character, past the last one
        {"\x84\x31\xa4\x38", "\\u{FFFE}"}, // a noncharacter
        {"(|KYa\x1b|OY\xff\x80|)", "(|KY***|OY***|)"},
    };
    for (const Case& c : cases) {
        const QString text = sim_log::datagram_text(c.datagram);
        EXPECT_EQ(text, S(c.shown)) << c.datagram.toHex().toStdString();
        EXPECT_FALSE(holds_control(text)) << c.datagram.toHex().toStdString();
    }
}

TEST(SimLog, LongDatagramIsCutWithItsLength)
{
    const QByteArray head = "(|SLYK|JT";
    QByteArray datagram = head + QByteArray(60000 - head.size() - 2, '\x1b');
    datagram += "|)";
    ASSERT_EQ(datagram.size(), 60000);
    const QString text = sim_log::datagram_text(datagram);
    EXPECT_TRUE(text.startsWith(S("(|SLYK|JT\\e\\e"))) << text.left(40).toStdString();
    EXPECT_TRUE(text.endsWith(S("\\e... (60000 bytes, the first 512 shown)"))) << text.right(60).toStdString();
    EXPECT_EQ(text.count(S("\\e")), sim_log::kShownBytes - head.size());
    EXPECT_FALSE(holds_control(text));

    // The cut falls between characters, not inside one.
    QByteArray chinese = QByteArray(sim_log::kShownBytes - 1, 'x') + text_codec::encode(S("模式"));
    EXPECT_EQ(sim_log::datagram_text(chinese),
              QString(sim_log::kShownBytes - 1, u'x') + S("... (515 bytes, the first 511 shown)"));
    EXPECT_EQ(sim_log::datagram_text(QByteArray(sim_log::kShownBytes, 'x')), QString(sim_log::kShownBytes, u'x'));
}

TEST(SimLog, LineHasTheLocalTimeToTheMillisecondAndOneEntry)
{
    const QDateTime at(QDate(2025, 3, 9), QTime(8, 5, 3, 7));
    EXPECT_EQ(sim_log::line(at, u"<-", S("127.0.0.1:40000"), "(|SLYK|JK\n|)\n"),
              S("2025-03-09 08:05:03.007 <- 127.0.0.1:40000 (|SLYK|JK\\n|)\\n"));
    EXPECT_EQ(sim_log::line(at, u"<-", S("[::1]:40000"), "hello", S("not understood, no reply")),
              S("2025-03-09 08:05:03.007 <- [::1]:40000 hello [not understood, no reply]"));
    // Each line its own time, within one second, across seconds and back.
    for (const char* stamp : {"2025-03-09 08:05:03.999", "2025-03-09 08:05:04.000", "2025-03-09 08:05:03.500",
                              "2025-03-10 08:05:03.500", "1969-12-31 23:59:59.999"}) {
        const QDateTime t = QDateTime::fromString(QString::fromLatin1(stamp), S("yyyy-MM-dd HH:mm:ss.zzz"));
        EXPECT_EQ(sim_log::line(t, u"->", S("p"), "x"), QString::fromLatin1(stamp) + S(" -> p x"));
    }
}

} // namespace
