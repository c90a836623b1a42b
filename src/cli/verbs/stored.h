#pragma once

#include "cli/arguments.h"
#include "store/store.h"

#include "result/result.h"

#include <memory>

// What the verbs that use the results store read alike; each a value, or
// why the command line is wrong (for usage()).
namespace cli::verbs {

Result<store::Filter> filter_of(const Arguments& a);
// --store, else NORVIK_STORE, else the user's; or why it keeps nothing.
Result<QString> store_location(const Arguments& a);
// That store open for reading, or the exit status after saying why not:
// kUsage for a location that keeps nothing or no store, else kStoreFailed.
Result<std::unique_ptr<store::Store>, int> open_store(const Arguments& a);

} // namespace cli::verbs
