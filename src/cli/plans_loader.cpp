// norvik-cli's side of libnorvik_cli_plans.so: the verbs and steps it holds,
// forwarded to it, loaded at the first that is called.
#include "cli/output.h"
#include "cli/plans_library.h"
#include "cli/verbs/verbs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace cli {

namespace {

// A library beside the program wins over the one in ../lib/norvik-console. The second path is
// returned without a look whether it exists, so when neither file is there the load error names
// that one.
QString library_path()
{
    const QDir program(QCoreApplication::applicationDirPath());
    QString beside = program.filePath(QString::fromLatin1(kPlansLibrary));
    if (QFileInfo::exists(beside))
        return beside;
    return program.filePath(QStringLiteral("../lib/norvik-console/") + QString::fromLatin1(kPlansLibrary));
}

// The library, or why it cannot be had (the same answer every call).
const Result<const PlansLibrary*>& library()
{
    // A local static runs its lambda once, at the first call, and C++ makes other threads wait for
    // it. A failure is kept just as a success is, so a load that failed is not tried again in this
    // process.
    static const Result<const PlansLibrary*> loaded = []() -> Result<const PlansLibrary*> {
        const QString path = library_path();
        // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of
        // a later call. The handle is not closed, since the table and its functions lie inside the
        // library.
        void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return fail(QStringLiteral("cannot load %1: %2").arg(path, QString::fromLocal8Bit(::dlerror())));
        using Entry = const PlansLibrary* (*)();
        const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "norvik_cli_plans_library"));
        const PlansLibrary* l = entry ? entry() : nullptr;
        // The version is read before any function pointer of the table is used: with another
        // version the members may lie elsewhere or take other arguments. A missing entry symbol
        // and a null table end in the same message.
        if (!l || l->version != kPlansLibraryVersion)
            return fail(QStringLiteral("%1 is not of this norvik-cli").arg(path));
        return l;
    }();
    return loaded;
}

// Takes a pointer to a member of the table, not a function, so that a verb can be named before the
// library is loaded. Only after the load is the function pointer read from the table and called.
int verb(int (*PlansLibrary::*member)(const Arguments&), const Arguments& a)
{
    const Result<const PlansLibrary*>& l = library();
    if (!l) {
        // A verb has only its exit status to answer with, so the load error is printed here.
        err() << "norvik-cli: " << l.error() << Qt::endl;
        return kUsage;
    }
    return ((*l)->*member)(a);
}

} // namespace

Result<Calibration> read_calibration_file(const QString& path)
{
    // Here a failed load goes back to the caller as an ordinary error, with nothing printed.
    const Result<const PlansLibrary*>& l = library();
    if (!l)
        return fail(l.error());
    return (*l)->read_calibration_file(path);
}

Result<void> record_runs(const Runner& runner, const QList<accounts::Account>& modules, const RunSetup& setup,
                         qint64 startedMs)
{
    const Result<const PlansLibrary*>& l = library();
    if (!l)
        return fail(l.error());
    return (*l)->record_runs(runner, modules, setup, startedMs);
}

namespace verbs {

int watch(const Arguments& a)
{
    return verb(&PlansLibrary::watch, a);
}

int run(const Arguments& a)
{
    return verb(&PlansLibrary::run, a);
}

int builtin(const Arguments& a)
{
    return verb(&PlansLibrary::builtin, a);
}

int plan_from_journal(const Arguments& a)
{
    return verb(&PlansLibrary::plan_from_journal, a);
}

int history(const Arguments& a)
{
    return verb(&PlansLibrary::history, a);
}

int report(const Arguments& a)
{
    return verb(&PlansLibrary::report, a);
}

} // namespace verbs

} // namespace cli
