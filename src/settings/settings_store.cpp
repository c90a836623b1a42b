#include "settings/settings_store.h"

#include "protocol/text_codec.h"
#include "settings/base_folder.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

namespace settings {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Number of significant digits a general value keeps.
constexpr int kDigits = 15;
// Numbers down to this decimal exponent are written without an exponent;
// 'g' already does so for everything from 1e-4 up to (not including) 1e15.
constexpr int kPlainMinExponent = -15;

bool is_blank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool is_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// [+-] (digits [. [digits]] | . digits) [(e|E) [+-] digits]
bool is_decimal_number(QStringView s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    qsizetype mantissaDigits = 0;
    while (i < n && is_digit(s[i])) {
        ++i;
        ++mantissaDigits;
    }
    if (i < n && s[i] == u'.') {
        ++i;
        while (i < n && is_digit(s[i])) {
            ++i;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        if (i < n && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        qsizetype exponentDigits = 0;
        while (i < n && is_digit(s[i])) {
            ++i;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    return i == n;
}

// Text without a point comes back as it is, or "100" would shrink to "1"; "1.500" gives "1.5" and
// "2.000" gives "2".
QString strip_trailing_zeros(QString s)
{
    if (!s.contains(u'.'))
        return s;
    qsizetype end = s.size();
    while (end > 0 && s[end - 1] == u'0')
        --end;
    if (end > 0 && s[end - 1] == u'.')
        --end;
    s.truncate(end);
    return s;
}

QString plain_number(double v)
{
    if (v == 0.0)
        v = 0.0; // "-0" reads back as "0"
    QString g = QString::number(v, 'g', kDigits);
    const qsizetype e = g.indexOf(u'e');
    if (e < 0)
        return g;
    // The exponent of the value as rounded to kDigits digits.
    const int exponent = QStringView(g).mid(e + 1).toInt();
    // The count of decimals keeps 15 significant digits: 0.00001234 comes as "1.234e-05", so 14 +
    // 5 = 19 decimals are written and the zeros stripped, giving "0.00001234". From 1e15 up and
    // below 1e-15 the exponent form stays.
    if (exponent < 0 && exponent >= kPlainMinExponent)
        return strip_trailing_zeros(QString::number(v, 'f', kDigits - 1 - exponent));
    return g;
}

// The plain form of a field that is a decimal number, or nullopt.
std::optional<QString> as_number(QStringView field)
{
    // from_chars alone would also take "inf" and "nan". The check also means the text is not
    // empty, so front() below is valid.
    if (!is_decimal_number(field))
        return std::nullopt;
    std::string ascii = field.toLatin1().toStdString();
    if (ascii.front() == '+')
        ascii.erase(0, 1); // from_chars takes no plus sign
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    if (ec != std::errc() || ptr != ascii.data() + ascii.size())
        return std::nullopt; // beyond the range of a double: kept as written
    return plain_number(v);
}

// A quoted field runs to the next quote and keeps its commas and blanks, or to the end of the line
// when no quote closes it; an unquoted one ends at the first comma and loses the blanks around it.
// So "  12 , 5" gives "12".
QString first_field(const QString& line)
{
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && is_blank(line[i]))
        ++i;
    if (i < n && line[i] == u'"') {
        const qsizetype start = i + 1;
        const qsizetype close = line.indexOf(u'"', start);
        return line.mid(start, close < 0 ? -1 : close - start);
    }
    qsizetype end = line.indexOf(u',', i);
    if (end < 0)
        end = n;
    while (end > i && is_blank(line[end - 1]))
        --end;
    return line.mid(i, end - i);
}

bool is_password_file(const QString& file)
{
    return file == QLatin1String(kPasswordFile);
}

QString channel_file(const char* stem, int k)
{
    return QStringLiteral("%1%2.txt").arg(QLatin1String(stem)).arg(k);
}

} // namespace

QString offset_file(int k)
{
    return channel_file("textcs", k);
}

QString ratio_file(int k)
{
    return channel_file("textbl", k);
}

QString name_file(int k)
{
    return channel_file("textadname", k);
}

QList<SettingKey> all_keys(const QString& defaultServer)
{
    QList<SettingKey> keys{
        {QString::fromLatin1(kAccountFile), ValueKind::Text, QString(), Box::Account},
        {QString::fromLatin1(kPasswordFile), ValueKind::Text, QString(), Box::Password},
        {QString::fromLatin1(kServerFile), ValueKind::Text, defaultServer, Box::Server},
        {QString::fromLatin1(kPortFile), ValueKind::Text, QStringLiteral("1080"), Box::Port},
    };
    for (int k = 0; k < kChannelCount; ++k) {
        keys.append({offset_file(k), ValueKind::General, QStringLiteral("0"), Box::Offset, k});
        keys.append({ratio_file(k), ValueKind::General, QStringLiteral("1"), Box::Ratio, k});
        keys.append({name_file(k), ValueKind::General, QStringLiteral("模拟量%1").arg(k), Box::Name, k});
    }
    return keys;
}

// Boxes without a channel sit in the table with channel -1, so both parts have to match. A pair
// that is not there ends the program, as qFatal() does not return.
SettingKey key_of(const QList<SettingKey>& keys, Box box, int channel)
{
    for (const SettingKey& key : keys) {
        if (key.box == box && key.channel == channel)
            return key;
    }
    qFatal("settings: no box %d of channel %d in the table", static_cast<int>(box), channel);
}

QString read_value(const QString& firstLine, ValueKind kind)
{
    QString field = first_field(firstLine);
    // Quotes are gone by now, so a quoted "1.50" becomes 1.5 as well. Text keeps "007" as written,
    // General makes it "7".
    if (kind == ValueKind::General) {
        if (auto number = as_number(field))
            return *number;
    }
    return field;
}

QString stored_line(const QString& value)
{
    if (first_field(value) == value || value.contains(u'"'))
        return value;
    return u'"' + value + u'"';
}

// io is kept as a bare pointer and not deleted here, so it has to outlive the store.
SettingsStore::SettingsStore(QString baseDir, DiskIo* io)
    : baseDir_(std::move(baseDir)), io_(io != nullptr ? io : &system_disk())
{ }

QString SettingsStore::folder() const
{
    return baseDir_ + QStringLiteral("/sys");
}

QString SettingsStore::path_of(const QString& file) const
{
    return folder() + u'/' + file;
}

DiskResult SettingsStore::folder_step()
{
    if (QFileInfo::exists(path_of(QString::fromLatin1(kAccountFile))))
        return {};
    return make_folder(folder());
}

QList<std::pair<QString, DiskError>> SettingsStore::ensure(const QString& defaultServer)
{
    QList<std::pair<QString, DiskError>> failures;
    for (const SettingKey& key : all_keys(defaultServer)) {
        if (DiskResult appended = append_line(key.file); !appended)
            failures.append({key.file, appended.error()});
    }
    return failures;
}

// A missing file ends up with one empty line, which load() returns as an empty value. Each call
// adds another line end, until save() replaces the file.
DiskResult SettingsStore::append_line(const QString& file)
{
    return append_to_file(path_of(file), kLineEnd, is_password_file(file), *io_);
}

bool SettingsStore::holds_file(const QString& file) const
{
    return QFileInfo(path_of(file)).isFile();
}

Result<QString, DiskError> SettingsStore::load(const QString& file, ValueKind kind) const
{
    Result<StoredValue, DiskError> stored = read(file, kind);
    if (!stored)
        return fail(stored.error());
    return std::move(stored->value);
}

Result<StoredValue, DiskError> SettingsStore::read(const QString& file, ValueKind kind) const
{
    const QString path = path_of(file);
    const QFileInfo info(path);
    if (info.isDir())
        return fail(DiskError{path, cause_text(EISDIR)});
    QFile in(path);
    errno = 0;
    if (!in.open(QIODevice::ReadOnly))
        return fail(DiskError{path, errno != 0 ? cause_text(errno) : in.errorString()});
    QByteArray bytes(kMaxLineBytes, Qt::Uninitialized);
    errno = 0;
    const qint64 got = in.read(bytes.data(), bytes.size());
    if (got < 0)
        return fail(DiskError{path, errno != 0 ? cause_text(errno) : in.errorString()});
    bytes.truncate(got);
    // CR and LF never occur inside a GB18030 sequence, so the line can be
    // cut before decoding.
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    const QByteArrayView line = QByteArrayView(bytes).first(end);
    const QString text = text_codec::decode_cp936(line);
    return StoredValue{read_value(text, kind), text_codec::encode(text) == line};
}

DiskResult SettingsStore::save(const QString& file, const QString& text)
{
    return save_bytes(file, text_codec::encode(stored_line(text)) + kLineEnd);
}

DiskResult SettingsStore::save_bytes(const QString& file, QByteArrayView bytes)
{
    return replace_file(path_of(file), bytes, is_password_file(file), *io_);
}

QString default_base_folder()
{
    return where_to_keep(QString(), QString(), QString()).base;
}

} // namespace settings
