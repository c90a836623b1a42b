// A home of its own for a test program and every program it starts, so that
// no test reads or writes the user's files (the results store, Qt's file
// dialog state, caches): HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME, XDG_RUNTIME_DIR and TMPDIR point into a temporary folder, removed
// when the object goes. The session bus points there too, where none
// listens, so that nothing reaches the user's bus or autolaunches one that
// outlives the run. QtCore only.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace support {

class PrivateHome {
public:
    // Sets the environment of this process; false from ok() when the folder
    // could not be made (the environment is then left alone).
    PrivateHome();
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    bool ok() const { return m_ok; }
    QString path() const { return m_dir.path(); }
    QString error() const { return m_error; }

    // The variables set, HOME first.
    static QStringList variables();

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
    QString m_error;
};

} // namespace support
