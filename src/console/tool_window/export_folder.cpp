/*
 * Gives the folder of the last chosen file while it exists, else the documents folder, else the
 * home folder.
 */
#include "console/tool_window/export_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString export_folder(const QString& chosen)
{
    // Lasts for the whole run; an empty argument leaves it unchanged.
    static QString last;
    if (!chosen.isEmpty())
        last = QFileInfo(chosen).absolutePath();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}
