// Each input is a traffic journal's JSON Lines export, its first byte the
// conversion's options: read, turned into a test plan, and the plan read
// back. A plan that is written must read back with as many steps as it
// says; the conversion's own check failing is a crash here.
#include "plan/journal_plan.h"
#include "plan/plan_file.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;

[[noreturn]] void fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "journal_plan_fuzzer: %s\n%s\n", what, qPrintable(detail));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > kMaxInput)
        return -1;
    // Bit 0: drop unanswered requests; bits 1 to 7: the fields left out.
    cli::JournalPlanOptions options;
    options.dropUnanswered = (data[0] & 1) != 0;
    const QStringList fields = cli::ignorable_fields();
    for (qsizetype f = 0; f < fields.size() && f < 7; ++f) {
        if ((data[0] >> (f + 1)) & 1)
            options.ignore.insert(fields[f]);
    }
    options.origin = QStringLiteral("fuzz.jsonl");
    const QByteArray text(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size) - 1);

    const cli::JournalRead read = cli::read_journal_text(text, options.origin);
    if (!read)
        return 0;
    const cli::JournalPlan made = cli::plan_from_journal(*read, options);
    for (const QString& e : made.errors) {
        if (e.contains(QStringLiteral("a fault of norvik-cli")))
            fail("the plan made does not read back", e);
    }
    if (made.yaml.isEmpty() != !made.errors.isEmpty())
        fail("a plan and errors, or neither", made.errors.join(u'\n'));
    if (made.yaml.isEmpty())
        return 0;
    const cli::PlanRead back = cli::read_plan_text(made.yaml, options.origin, {});
    if (!back)
        fail("the plan does not read back whole", back.error().join(u'\n') + u'\n' + made.yaml);
    if (back->steps.size() != made.steps)
        fail("the plan reads back with another number of steps", made.yaml);
    return 0;
}
