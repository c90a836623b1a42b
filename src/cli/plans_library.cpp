// The entry of libnorvik_cli_plans.so. The library is linked with
// -Bsymbolic-functions: these are its own verbs, never the program's
// forwarders of the same names.
#include "cli/plans_library.h"
#include "cli/verbs/verbs.h"

extern "C" __attribute__((visibility("default"))) const cli::PlansLibrary* norvik_cli_plans_library()
{
    static const cli::PlansLibrary library = {
        cli::kPlansLibraryVersion,
        cli::verbs::watch,
        cli::verbs::run,
        cli::verbs::builtin,
        cli::verbs::plan_from_journal,
        cli::verbs::history,
        cli::verbs::report,
        cli::read_calibration_file,
        cli::record_runs,
    };
    return &library;
}
