#include "protocol/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace text_codec {

namespace {
constexpr const char* kCharset = "GB18030";
}

QByteArray encode(const QString& text)
{
    QStringEncoder encoder(kCharset);
    return encoder.encode(text);
}

QString decode(QByteArrayView bytes)
{
    QStringDecoder decoder(kCharset);
    return decoder.decode(bytes);
}

} // namespace text_codec
