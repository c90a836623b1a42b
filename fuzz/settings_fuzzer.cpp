// Each input is the content of a settings file: its first line is read as
// both kinds of value, the file is loaded from disk, and the loaded text is
// saved and loaded again.
#include "protocol/text_codec.h"
#include "settings/settings_store.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using settings::SettingsStore;
using settings::ValueKind;

// Far below the store's limit on a first line, even once every byte has
// grown to the four bytes of a replacement character: the store then sees
// the whole line, as this harness does.
constexpr std::size_t kMaxInput = 8 * 1024;

std::unique_ptr<QTemporaryDir> dir;
std::unique_ptr<SettingsStore> store;

using Loaded = Result<QString, settings::DiskError>;

[[noreturn]] void fail(const char* what, const QString& expected, const Loaded& got)
{
    std::fprintf(stderr, "settings_fuzzer: %s\n  expected [%s]\n  got      [%s]\n", what, qPrintable(expected),
                 qPrintable(got ? *got : QStringLiteral("(none: ") + got.error().text() + u')'));
    std::abort();
}

void expect(const char* what, const QString& expected, const Loaded& got)
{
    if (!got || *got != expected)
        fail(what, expected, got);
}

void write_file(const QString& file, const QByteArray& bytes)
{
    QFile out(store->folder() + u'/' + file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        std::abort();
}

// The first line as the console sees it: up to the first CR or LF, decoded
// as code page 936 wrote it.
QString first_line(const QByteArray& bytes)
{
    qsizetype end = 0;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    return text_codec::decode_cp936(QByteArrayView(bytes).first(end));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dir = std::make_unique<QTemporaryDir>();
    store = std::make_unique<SettingsStore>(dir->path());
    if (!dir->isValid() || !store->folder_step())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > kMaxInput)
        return -1;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString line = first_line(bytes);
    const QString text = settings::read_value(line, ValueKind::Text);
    const QString general = settings::read_value(line, ValueKind::General);

    // The password file for text (it is saved owner-only), a name for general.
    const QString textFile = QString::fromLatin1(settings::kPasswordFile);
    const QString generalFile = settings::name_file(0);
    write_file(textFile, bytes);
    write_file(generalFile, bytes);
    expect("load as text", text, store->load(textFile, ValueKind::Text));
    expect("load as general value", general, store->load(generalFile, ValueKind::General));

    // A saved value is loaded back by the same reading rules: whole, written
    // in quotes where they would cut it, unless it needs the quotes and holds
    // one itself; then it comes back cut, once. What comes back survives any
    // further save and load unchanged.
    if (!store->save(textFile, text))
        std::abort();
    const QString once = settings::read_value(settings::stored_line(text), ValueKind::Text);
    if (!text.contains(u'"') && once != text)
        fail("a text without a quote comes back whole", text, once);
    expect("text saved and loaded", once, store->load(textFile, ValueKind::Text));
    if (!store->save(textFile, once))
        std::abort();
    expect("text saved and loaded twice", once, store->load(textFile, ValueKind::Text));

    // The plain form of a number is its own plain form.
    if (!store->save(generalFile, general))
        std::abort();
    const QString generalOnce = settings::read_value(settings::stored_line(general), ValueKind::General);
    if (!general.contains(u'"') && generalOnce != general)
        fail("a general value without a quote comes back whole", general, generalOnce);
    expect("general value saved and loaded", generalOnce, store->load(generalFile, ValueKind::General));
    if (!store->save(generalFile, generalOnce))
        std::abort();
    expect("general value saved and loaded twice", generalOnce, store->load(generalFile, ValueKind::General));
    return 0;
}
