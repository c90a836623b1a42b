#pragma once

#include <QString>

// The folder an export dialog opens in: the last one chosen while the
// console runs, at first the documents folder (home where there is none).
// A chosen path, when given, is remembered by its folder.
QString export_folder(const QString& chosen = {});
