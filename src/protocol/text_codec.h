#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Text on the wire and in the settings files is GB18030, a superset of the
// GBK that modules and existing settings folders use. Bytes that do not
// decode show as replacement characters.
namespace text_codec {

inline constexpr char kCharset[] = "GB18030";

// Qt has an encoder and a decoder for charset, and they carry Chinese text
// both ways. Without ICU, Qt 6 has no GB18030: its encoder then gives no
// bytes at all.
bool usable(const char* charset = kCharset);

QByteArray encode(const QString& text);
QString decode(QByteArrayView bytes);
// The same, for text that Windows' code page 936 wrote: its one byte beyond
// GBK, 0x80 in place of a character's first byte, is the euro sign.
QString decode_cp936(QByteArrayView bytes);

} // namespace text_codec
