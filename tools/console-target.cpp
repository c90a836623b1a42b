// Tells where a console will send at its next start: the relay server
// address and port it loads from the settings folder it chooses (the first
// start's defaults where nothing is saved), and that folder. Creates and
// changes nothing. `make run` starts the simulator there.
//
//   norvik-console-target CONSOLE_PROGRAM
//
// Prints three lines, each escaped for a terminal: address, port, folder.
#include "protocol/printable.h"
#include "settings/base_folder.h"
#include "settings/settings_store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>

namespace {

// The value a console loads for key: from its own sys, or from the
// read-only sys it brings along at its first start there; the key's default
// when none is stored.
QString loaded(const settings::BaseChoice& where, const settings::SettingKey& key)
{
    settings::SettingsStore own(where.base);
    settings::SettingsStore brought(QFileInfo(where.importFrom).path());
    const settings::SettingsStore& from = own.holds_file(key.file) || where.importFrom.isEmpty() ? own : brought;
    const auto value = from.load(key.file, key.kind);
    return value && !value->isEmpty() ? *value : key.emptyDefault;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The console's per-user folder is named after it.
    QCoreApplication::setApplicationName(QStringLiteral("norvik-console"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        err << "usage: norvik-console-target CONSOLE_PROGRAM\n";
        return 2;
    }
    const QFileInfo program(args[1]);
    if (!program.isFile()) {
        err << "norvik-console-target: no program " << printable::escaped(args[1]) << '\n';
        return 2;
    }
    // The console's own folder as it sees it: links resolved.
    const QString programDir = QFileInfo(program.canonicalFilePath()).path();
    const settings::BaseChoice where =
        settings::choose_base(programDir, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    const QList<settings::SettingKey> keys = settings::all_keys(QString::fromLatin1(settings::kDefaultServer));
    out << printable::escaped(loaded(where, settings::key_of(keys, settings::Box::Server))) << '\n'
        << printable::escaped(loaded(where, settings::key_of(keys, settings::Box::Port))) << '\n'
        << printable::escaped(settings::SettingsStore(where.base).folder()) << '\n';
    return 0;
}
