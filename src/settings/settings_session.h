// The settings files as the window uses them: every start-up step, load and
// save goes through here, and what cannot be done is told to the operator
// once per cause. QtCore only.
#pragma once

#include "settings/base_folder.h"
#include "settings/settings_store.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace settings {

class SettingsSession {
public:
    // Where a message for the operator goes; it is shown later, from the
    // event loop.
    using Tell = std::function<void(const QString&)>;

    SettingsSession(const BaseChoice& where, DiskIo* io, Tell tell);

    SettingsStore& store() { return m_store; }

    // Start-up. What fails from here to end_start_up() is told then, in one
    // message: the folder, or one list of the files and their causes.
    // The folder step also brings the stored values of a read-only sys
    // (BaseChoice::importFrom) into a new sys, and says where they are now.
    void folder_step();
    void ensure(const QString& defaultServer);
    // The stored value, or nullopt when the file cannot be read. A file
    // whose bytes would not be written back the same is left as it is by
    // the saves of start-up.
    std::optional<QString> load(const QString& file, ValueKind kind);
    void end_start_up();

    // Rewrites file with text. A file that fails is told once (unless it is
    // already in a message), and not again until a save of it works.
    void save(const QString& file, const QString& text);

    // From now on no save writes anything (the caller tells why).
    void refuse_saves() { m_refused = true; }

private:
    void failed(const QString& file, const DiskError& error);
    void import_values();
    void append_line(const QString& file);

    SettingsStore m_store;
    QString m_importFrom;
    Tell m_tell;
    bool m_starting = true;
    bool m_refused = false;
    std::optional<DiskError> m_folderProblem;
    // Files in a message told or about to be told, until a save of one works.
    QSet<QString> m_told;
    QList<std::pair<QString, DiskError>> m_startUpProblems;
    // Existing files whose ensure line is still to be appended, in the
    // ensure step's order.
    QStringList m_lineDue;
    // Files loaded at start-up whose bytes the charset does not give back.
    QSet<QString> m_keepBytes;
};

} // namespace settings
