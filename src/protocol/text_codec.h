#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Text on the wire and in the settings files is GB18030, a superset of the
// GBK that modules and existing settings folders use. Bytes that do not
// decode show as replacement characters.
namespace text_codec {

QByteArray encode(const QString& text);
QString decode(QByteArrayView bytes);

} // namespace text_codec
