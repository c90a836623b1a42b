#include "protocol/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace text_codec {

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

QByteArray encode(const QString& text)
{
    QStringEncoder encoder(kCharset);
    return encoder.encode(text);
}

QString decode(QByteArrayView bytes)
{
    // The decoder holds back an incomplete sequence at the end of its input
    // and would drop it. A trailing LF, which is never part of a multi-byte
    // sequence, makes it report such bytes as U+FFFD; the LF is then removed.
    QByteArray input;
    input.reserve(bytes.size() + 1);
    input.append(bytes);
    input.append('\n');
    QStringDecoder decoder(kCharset);
    QString text = decoder.decode(input);
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

} // namespace text_codec
