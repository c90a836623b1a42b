#pragma once

#include "journal/journal.h"
#include "plan/calibration.h"
#include "store/store.h"

#include <QList>
#include <QString>

// A session of the console as one run in the results store: each request of
// the journal a step, its reply the step's outcome and values.
namespace journal_record {

struct Context {
    QString account; // the module, as the account box holds it
    QString station;
    QString client; // "norvik-console 0.1.0"
    QString batch;
    cli::Calibration calibration = cli::Calibration::defaults();
};

// The requests among the entries as steps: "ok" when the reply carries a
// success code, "FAILED" for another code, "NO REPLY" for none. Every text
// is kept as frame::hidden leaves it with `secrets` (the password).
store::Run run_of(const journal::Journal& journal, const QList<const journal::Entry*>& entries, const Context& context,
                  const QStringList& secrets);

} // namespace journal_record
