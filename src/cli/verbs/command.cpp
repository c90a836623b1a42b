// The one-shot commands: login, passwd, status, switch, all, schedule get
// and set, tv, ac, raw. One request to each module, its reply printed.
#include "cli/output.h"
#include "cli/secrets.h"
#include "cli/verbs/verbs.h"
#include "plan/inputs.h"
#include "rules/account/account.h"

#include <QDir>

namespace cli::verbs {

namespace {

void put(Inputs& inputs, const char* name, const QStringList& values, bool list = false)
{
    Input in;
    in.values = values;
    // Several values always make a list; the flag lets a caller mark a single one as a list too,
    // as a lone slot option needs.
    in.list = list || values.size() > 1;
    inputs.insert(QLatin1String(name), in);
}

// The command's arguments as its inputs, by verb.
void put_arguments(Inputs& inputs, Verb verb, const QStringList& args)
{
    // Indexes args without checking its size, so the caller must have matched the count against
    // arity first. Verbs without arguments fall to the default and add nothing.
    switch (verb) {
    case Verb::Switch:
        put(inputs, "switch", {args[0]});
        put(inputs, "action", {args[1]});
        break;
    case Verb::All:
        put(inputs, "action", {args[0]});
        break;
    case Verb::ScheduleGet:
    case Verb::ScheduleSet:
        put(inputs, "day", {args[0]});
        break;
    case Verb::Tv:
    case Verb::Ac:
        put(inputs, "key", {args[0]});
        break;
    case Verb::Raw:
        put(inputs, "frame", {args[0]});
        break;
    default:
        break;
    }
}

Inputs inputs_of(const Arguments& a, Verb verb, const QStringList& args)
{
    Inputs inputs;
    put_arguments(inputs, verb, args);
    if (a.isSet(Opt::Switch))
        put(inputs, "switch", {a.value(Opt::Switch)});
    if (a.isSet(Opt::Slot))
        put(inputs, "slots", a.values(Opt::Slot), true);
    // Options that carry one value each and differ only in the input they fill; a new one of this
    // kind needs just a row here.
    const struct {
        Opt option;
        const char* input;
    } plain[] = {{Opt::SlotsFile, "slots_file"},
                 {Opt::Week, "week"},
                 {Opt::WeekFile, "week_file"},
                 {Opt::Room, "room"},
                 {Opt::NewPasswordFile, "new_password_file"}};
    for (const auto& p : plain) {
        if (a.isSet(p.option))
            put(inputs, p.input, {a.value(p.option)});
    }
    // A switch without a value of its own, so its presence is passed on as the text true.
    if (a.isSet(Opt::Learn))
        put(inputs, "learn", {QStringLiteral("true")});
    return inputs;
}

// passwd without --new-password-file: NORVIK_NEW_PASSWORD, else asked twice.
std::optional<QString> new_password(const Arguments& a, QString* reason)
{
    // A password that was already supplied is used as it is, with no second entry to compare.
    if (a.newPassword)
        return a.newPassword;
    std::optional<QString> first = prompt(QStringLiteral("New password: "));
    // The second question is asked only if the first was answered; without a terminal both stay
    // empty and the reason names the other ways to supply a password.
    const std::optional<QString> again = first ? prompt(QStringLiteral("New password again: ")) : std::nullopt;
    if (!first || !again) {
        *reason = QStringLiteral("passwd: no new password (--new-password-file, NORVIK_NEW_PASSWORD or a terminal)");
        return std::nullopt;
    }
    if (*first != *again) {
        *reason = QStringLiteral("passwd: %1").arg(refusal_words(account::kPasswordsDiffer));
        return std::nullopt;
    }
    return first;
}

// How many arguments a verb takes: 2 for switch (the switch and the action), 0 for login, passwd
// and status, 1 for the others.
int arity(Verb verb)
{
    return verb == Verb::Switch ? 2 : verb == Verb::Login || verb == Verb::Passwd || verb == Verb::Status ? 0 : 1;
}

} // namespace

Result<Step, int> command_step(const Arguments& a, Verb verb, const QStringList& args)
{
    // The new password is passed as a callback, so nothing is asked at this point. It captures the
    // arguments by reference, so they must outlive the context.
    const InputContext context{QDir::currentPath(), [&a](QString* reason) { return new_password(a, reason); }};
    QList<Problem> problems;
    const std::optional<Command> c = command_of(verb, inputs_of(a, verb, args), context, &problems);
    if (!c) {
        for (const Problem& p : problems)
            err() << "norvik-cli: " << p.text << '\n';
        // Every problem has been printed by now; the exit code from usage becomes the error value,
        // which command returns unchanged.
        return fail(usage(QStringLiteral("nothing was sent")));
    }
    Step step;
    step.command = *c;
    step.name = describe(*c);
    return step;
}

int command(const Arguments& a)
{
    // Verb words may hold a space where verb_of expects a hyphen: "schedule get" is looked up as
    // "schedule-get". The result is dereferenced unchecked, so each word that reaches this
    // function must be one verb_of knows.
    const Verb verb = *verb_of(QString(a.verb->word).replace(u' ', u'-'));
    // Has to come before command_step, which reads the arguments by position.
    if (a.args.size() != arity(verb))
        return usage(QStringLiteral("%1 takes %2 argument(s)").arg(a.verb->word).arg(arity(verb)));
    Result<Calibration> calibration = calibration_of(a);
    if (!calibration)
        return usage(calibration.error());
    Result<Step, int> step = command_step(a, verb, a.args);
    if (!step)
        return step.error();
    RunSetup setup;
    setup.kind = RunSetup::Kind::OneShot;
    setup.options = run_options(a, *calibration);
    setup.verbose = a.isSet(Opt::Verbose);
    // The plan holds this single step, which is why its frame can be read back from the first one
    // below.
    setup.plan.steps << *step;
    // A raw frame asks for the account and password only where it names them.
    const QString frame = setup.plan.steps.first().command.frame;
    const bool raw = verb == Verb::Raw;
    // The two flags are the account and the password, in that order. A raw frame with {ID} but no
    // {KY} gives true and false; any other verb gives true for both.
    return send(a, setup, !raw || frame.contains(QStringLiteral("{ID}")),
                !raw || frame.contains(QStringLiteral("{KY}")));
}

} // namespace cli::verbs
