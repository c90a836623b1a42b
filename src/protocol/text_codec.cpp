#include "protocol/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace text_codec {

namespace {

// The decoder's input room kept between calls at most.
constexpr qsizetype kKeptInput = qsizetype(64) * 1024;

// GB18030 is ASCII below 0x80, one byte a character: frames that are ASCII
// alone (most are) never open a converter, whose tables are costly to load.
bool ascii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool ascii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

bool usable(const char* charset)
{
    const QString sample = QStringLiteral("模拟量(|SL|)");
    QStringEncoder encoder(charset);
    QStringDecoder decoder(charset);
    if (!encoder.isValid() || !decoder.isValid())
        return false;
    const QByteArray bytes = encoder.encode(sample);
    const QString back = decoder.decode(bytes);
    return !encoder.hasError() && !decoder.hasError() && !bytes.isEmpty() && back == sample;
}

// Opening a converter costs more than most conversions: each thread keeps
// one of each, set back to its start before every use.
QByteArray encode(const QString& text)
{
    if (ascii(text))
        return text.toLatin1();
    thread_local QStringEncoder encoder(kCharset);
    encoder.resetState();
    return encoder.encode(text);
}

QString decode(QByteArrayView bytes)
{
    if (ascii(bytes))
        return QString::fromLatin1(bytes);
    thread_local QStringDecoder decoder(kCharset);
    thread_local QByteArray input;
    decoder.resetState();
    // The decoder holds back an incomplete sequence at the end of its input
    // and would drop it. A trailing LF, which is never part of a multi-byte
    // sequence, makes it report such bytes as U+FFFD; the LF is then removed.
    input.resize(0); // keeps its room
    input.reserve(bytes.size() + 1);
    input.append(bytes);
    input.append('\n');
    QString text = decoder.decode(input);
    if (text.endsWith(u'\n'))
        text.chop(1);
    if (input.capacity() > kKeptInput)
        input = QByteArray();
    return text;
}

QString decode_cp936(QByteArrayView bytes)
{
    constexpr char kEuroByte = '\x80';
    if (!bytes.contains(kEuroByte))
        return decode(bytes);
    // 0x80 is also a second byte of GBK's pairs: only one where a character
    // starts is the euro sign. GB18030's characters are one byte below 0x80,
    // or start with 0x81 to 0xFE and take four bytes when a digit follows,
    // else two.
    QString text;
    qsizetype from = 0;
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x80) {
            text += decode(bytes.sliced(from, i - from));
            text += QChar(0x20AC);
            from = ++i;
        } else if (b < 0x81 || b == 0xFF || i + 1 == n) {
            ++i;
        } else {
            const auto next = static_cast<unsigned char>(bytes[i + 1]);
            i = std::min(n, i + (next >= '0' && next <= '9' ? 4 : 2));
        }
    }
    return text + decode(bytes.sliced(from));
}

} // namespace text_codec
