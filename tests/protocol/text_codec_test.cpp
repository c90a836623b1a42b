#include "protocol/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

TEST(TextCodec, EncodesGbkAndBeyond)
{
    EXPECT_EQ(text_codec::encode(QStringLiteral("模拟量")), QByteArray::fromHex("c4a3c4e2c1bf"));
    EXPECT_EQ(text_codec::decode(QByteArray::fromHex("c4a3c4e2c1bf")), QStringLiteral("模拟量"));

    // Outside GBK: GB18030 four-byte forms must survive a round trip.
    const QString wide = QStringLiteral("€ 😀 ✓");
    EXPECT_EQ(text_codec::decode(text_codec::encode(wide)), wide);
}

TEST(TextCodec, UsableOnlyWhereChineseTextGoesBothWays)
{
    EXPECT_TRUE(text_codec::usable());
    EXPECT_FALSE(text_codec::usable("NO-SUCH-CHARSET")); // as GB18030 on a Qt without ICU
    EXPECT_FALSE(text_codec::usable("ISO-8859-1"));
}

TEST(TextCodec, InvalidBytesBecomeReplacementCharacters)
{
    const QChar fffd(0xFFFD);
    const struct {
        const char* hex;
        QString expected;
    } cases[] = {
        {"61ff62", QStringLiteral("a") + fffd + QStringLiteral("b")},
        {"618062", QStringLiteral("a") + fffd + QStringLiteral("b")},
        {"6181", QStringLiteral("a") + fffd}, // lead byte cut off at the end
        {"ff", QString(fffd)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(text_codec::decode(QByteArray::fromHex(c.hex)), c.expected);
    }
    // A four-byte form cut off at the end is reported, not swallowed.
    EXPECT_TRUE(text_codec::decode(QByteArray::fromHex("618130")).startsWith(QStringLiteral("a") + fffd));
}

TEST(TextCodec, AsciiFramesAreOneBytePerCharacter)
{
    EXPECT_EQ(text_codec::encode(QStringLiteral("(|SLYK|)")), QByteArray("(|SLYK|)"));
    EXPECT_EQ(text_codec::decode("(|SLYK|)"), QStringLiteral("(|SLYK|)"));

    // Text that is ASCII alone takes a shorter way than mixed text: both
    // give the converter's own bytes and characters, NUL and controls too.
    QStringEncoder encoder(text_codec::kCharset);
    QStringDecoder decoder(text_codec::kCharset);
    QString all;
    for (char16_t c = 0; c < 0x80; ++c)
        all += QChar(c);
    const QByteArray bytes = encoder.encode(all);
    ASSERT_EQ(bytes.size(), 0x80);
    EXPECT_EQ(decoder.decode(bytes), all);
    EXPECT_EQ(text_codec::encode(all), bytes);
    EXPECT_EQ(text_codec::decode(bytes), all);
    const QString mixed = all + QStringLiteral("模");
    EXPECT_EQ(text_codec::encode(mixed), bytes + QByteArray::fromHex("c4a3"));
    EXPECT_EQ(text_codec::decode(bytes + QByteArray::fromHex("c4a3")), mixed);
}

// The converters are kept between calls: what one call leaves half done
// never reaches the next.
TEST(TextCodec, NoCallInheritsTheLastOnesState)
{
    (void)text_codec::encode(QString(QChar(0xD83D))); // a lone high surrogate at the end
    EXPECT_EQ(text_codec::encode(QStringLiteral("模")), QByteArray::fromHex("c4a3"));
    (void)text_codec::decode(QByteArray::fromHex("8130")); // the start of a four-byte form
    EXPECT_EQ(text_codec::decode(QByteArray::fromHex("c4a3")), QStringLiteral("模"));
}

// Code page 936 writes the euro sign as the one byte 0x80, where a
// character starts; as GBK's second byte it stays part of its pair.
TEST(TextCodec, CodePage936sEuroByteWhereACharacterStarts)
{
    const struct {
        const char* hex;
        QString text;
    } cases[] = {
        {"80", QStringLiteral("€")},
        {"c4a380c4a3", QStringLiteral("模€模")},
        {"8180", text_codec::decode(QByteArray::fromHex("8180"))}, // a GBK pair
        {"81308130"
         "80",
         text_codec::decode(QByteArray::fromHex("81308130")) + QStringLiteral("€")}, // after a four-byte form
        {"c4a3", QStringLiteral("模")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(text_codec::decode_cp936(QByteArray::fromHex(c.hex)), c.text);
    }
    EXPECT_FALSE(text_codec::decode(QByteArray::fromHex("8180")).contains(QStringLiteral("€")));
}

} // namespace
