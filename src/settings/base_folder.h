// Where the console keeps its settings folder sys. QtCore and POSIX only.
#pragma once

#include <QString>

namespace settings {

struct BaseChoice {
    QString base; // the folder that holds sys
    // A sys folder whose stored values the console brings into base/sys at
    // its first start there: the one beside the program when it can be read
    // but not written. Empty: none.
    QString importFrom;
};

// Decided from what exists and whether it can be written; creates nothing.
// programDir where its sys folder is there and writable. Else an installed
// console (<programDir>/../share/norvik-console exists) keeps sys in
// perUserDir. Otherwise programDir where sys is missing and programDir
// writable; else perUserDir, bringing the values of a read-only sys beside
// the program along.
BaseChoice choose_base(const QString& programDir, const QString& perUserDir);

// The folder the window uses: base when given (no import), else the choice
// above, with the program's own folder and the per-user application data
// folder for empty arguments.
BaseChoice where_to_keep(const QString& base, const QString& programDir, const QString& perUserDir);

} // namespace settings
