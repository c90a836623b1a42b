// Each input is the bytes of a test plan, read as `norvik-cli run` reads a
// file. A plan read holds from 1 to kMaxSteps steps and no NUL; an error
// names the plan and, escaped for a terminal, holds no control code.
#include "plan/plan_file.h"
#include "protocol/printable.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

const QString kOrigin = QStringLiteral("fuzz.yaml");

// Files a plan names (slots_file, week_file, new_password_file) are looked
// for in an empty folder.
std::unique_ptr<QTemporaryDir> dir;

[[noreturn]] void fail(const char* what, const QString& detail)
{
    std::fprintf(stderr, "plan_fuzzer: %s\n  %s\n", what, qPrintable(detail));
    std::abort();
}

bool holds_control(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const cli::PlanRead read = cli::read_plan_bytes(bytes, kOrigin, dir->path());
    if (!read && read.error().isEmpty())
        fail("neither a plan nor an error", {});
    if (read) {
        const qsizetype steps = read->steps.size();
        if (steps < 1 || steps > cli::kMaxSteps)
            fail("steps out of bounds", QString::number(steps));
        for (const cli::Step& s : read->steps) {
            if (s.name.contains(QChar(0)) || s.command.frame.contains(QChar(0)))
                fail("a NUL passed", s.name);
        }
        return 0;
    }
    for (const QString& e : read.error()) {
        if (!e.startsWith(kOrigin))
            fail("an error that does not name the plan", e);
        if (holds_control(printable::escaped(e)))
            fail("an escaped error with a control code", e);
    }
    return 0;
}
