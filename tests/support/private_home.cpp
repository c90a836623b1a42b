#include "support/private_home.h"

#include <QDir>
#include <QFile>

namespace support {

namespace {

struct Folder {
    const char* variable;
    const char* name; // inside the home
};

// Where each variable points, HOME itself first.
constexpr Folder kFolders[] = {
    {"HOME", ""},
    {"XDG_DATA_HOME", ".local/share"},
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_CACHE_HOME", ".cache"},
    {"XDG_RUNTIME_DIR", "runtime"},
    // Temporary folders too: whatever a test leaves there (a file that a
    // thread or a child made while the test's own folder was being removed)
    // goes with the home.
    {"TMPDIR", "tmp"},
};

} // namespace

PrivateHome::PrivateHome() : m_dir(QDir::tempPath() + QStringLiteral("/norvik-home-XXXXXX"))
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return;
    }
    const QDir home(m_dir.path());
    for (const Folder& f : kFolders) {
        const QString path = home.filePath(QString::fromLatin1(f.name));
        if (!home.mkpath(path)) {
            m_error = QStringLiteral("cannot make ") + path;
            return;
        }
    }
    // Qt refuses a runtime folder that others can enter.
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    if (!QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_error = QStringLiteral("cannot restrict ") + runtime;
        return;
    }
    // Passable by others, for a test's server that runs as another user
    // (PostgreSQL as postgres) and reaches the folder it is given inside.
    const auto passable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    for (const QString& folder : {home.path(), home.filePath(QStringLiteral("tmp"))}) {
        if (!QFile::setPermissions(folder, passable)) {
            m_error = QStringLiteral("cannot make passable ") + folder;
            return;
        }
    }
    for (const Folder& f : kFolders)
        qputenv(f.variable, QFile::encodeName(QDir::cleanPath(home.filePath(QString::fromLatin1(f.name)))));
    // An address that is set stops libdbus from autolaunching a bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + runtime + "/no-bus"));
    m_ok = true;
}

QStringList PrivateHome::variables()
{
    QStringList names;
    for (const Folder& f : kFolders)
        names << QString::fromLatin1(f.variable);
    return names;
}

} // namespace support
