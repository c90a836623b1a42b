#include "settings/base_folder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace settings {

namespace {

// access() asks the kernel, so a read-only mount counts, for root too.
bool can_write_into(const QString& dir)
{
    // Creating an entry in a folder takes both write and search permission.
    return ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) == 0;
}

} // namespace

BaseChoice choose_base(const QString& programDir, const QString& perUserDir)
{
    const QString sys = programDir + QStringLiteral("/sys");
    const QFileInfo info(sys);
    // A sys folder the operator can write beside the program wins, installed
    // or not.
    if (info.isDir() && can_write_into(sys))
        return {programDir, {}};
    if (QFileInfo::exists(programDir + QStringLiteral("/../share/norvik-console")))
        return {perUserDir, {}};
    if (info.isDir())
        return {perUserDir, sys};
    if (!info.exists() && can_write_into(programDir))
        return {programDir, {}}; // the folder step creates sys
    return {perUserDir, {}};
}

BaseChoice where_to_keep(const QString& base, const QString& programDir, const QString& perUserDir)
{
    if (!base.isEmpty())
        return {base, {}};
    return choose_base(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir,
                       perUserDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                            : perUserDir);
}

} // namespace settings
