#include "plan/inputs.h"

#include "plan/frames.h"
#include "protocol/accounts.h"
#include "protocol/frame.h"
#include "rules/account/account.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace cli {

namespace {

// command_of uses this list three times: to refuse other names, to decide which groups to read,
// and to tell the user what the verb takes. A new input needs its name here and a step there that
// reads it.
QStringList names_of(Verb v)
{
    switch (v) {
    case Verb::Login:
    case Verb::Status:
        return {QStringLiteral("room")};
    case Verb::Passwd:
        return {QStringLiteral("new_password_file")};
    case Verb::Switch:
        return {QStringLiteral("switch"), QStringLiteral("action"), QStringLiteral("room")};
    case Verb::All:
        return {QStringLiteral("action"), QStringLiteral("room")};
    case Verb::ScheduleGet:
        return {QStringLiteral("switch"), QStringLiteral("day"), QStringLiteral("room")};
    case Verb::ScheduleSet:
        return {QStringLiteral("switch"),     QStringLiteral("day"),  QStringLiteral("slots"),
                QStringLiteral("slots_file"), QStringLiteral("week"), QStringLiteral("week_file"),
                QStringLiteral("room")};
    case Verb::Tv:
    case Verb::Ac:
        return {QStringLiteral("key"), QStringLiteral("learn"), QStringLiteral("room")};
    case Verb::Raw:
        return {QStringLiteral("frame")};
    }
    return {};
}

// The list is made at the first call and lives as long as the process; set_password_files writes
// through the reference and is_password_file reads through it.
QStringList& password_files()
{
    static QStringList paths;
    return paths;
}

// Device and inode numbers are equal for one file under two paths, links included. When either
// file cannot be examined, for instance because it does not exist, only the absolute paths are
// compared, and a link no longer matches its target.
bool same_file(const QString& a, const QString& b)
{
    struct stat sa = {};
    struct stat sb = {};
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

Result<QStringList> lines_of(const QString& path, const bounded_file::Kind& kind)
{
    // The kind is recognised by its address, so a caller must pass bounded_file::kPassword itself;
    // a copy would count as another kind. The check stands before the read because later messages
    // quote what was read: a password file given as slots_file would have its lines shown.
    if (&kind != &bounded_file::kPassword && is_password_file(path))
        return fail(
            QStringLiteral("%1: it is named as a password file too, and is not read as anything else").arg(path));
    const bounded_file::Read read = bounded_file::read(path, kind);
    if (!read)
        return fail(read.error());
    // Empty pieces are kept: "a\nb\n" gives "a", "b" and an empty last line. Callers that count
    // lines have to drop that one.
    QStringList lines = QString::fromUtf8(*read).split(u'\n');
    for (QString& l : lines) {
        // Takes off what a CRLF line end leaves, which would otherwise become the last character
        // of a password or a week.
        if (l.endsWith(u'\r'))
            l.chop(1);
    }
    return lines;
}

} // namespace

QStringList input_names(Verb v)
{
    return names_of(v);
}

// Replaces the earlier list; it does not add to it.
void set_password_files(const QStringList& paths)
{
    password_files() = paths;
}

bool is_password_file(const QString& path)
{
    const QStringList& files = password_files();
    return std::any_of(files.cbegin(), files.cend(), [&path](const QString& f) { return same_file(f, path); });
}

// Lines after the first are ignored. An empty first line is no error here but an empty string, so
// the caller has to check for it.
Result<QString> first_line_of(const QString& path, const bounded_file::Kind& kind)
{
    const Result<QStringList> lines = lines_of(path, kind);
    if (!lines)
        return fail(lines.error());
    return lines->value(0);
}

Result<Command, QList<Problem>> command_of(Verb verb, const Inputs& inputs, const InputContext& context)
{
    QList<Problem> problems;
    Command c;
    c.verb = verb;
    const QStringList known = names_of(verb);
    auto problem = [&problems](const Where& at, const QString& text) { problems.append({at, text}); };
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
        if (!known.contains(it.key()))
            problem(it->at, QStringLiteral("%1 takes no input \"%2\" (it takes: %3)")
                                .arg(verb_name(verb), it.key(),
                                     known.isEmpty() ? QStringLiteral("none") : known.join(QStringLiteral(", "))));
        else if (it->list && it.key() != u"slots")
            problem(it->at, QStringLiteral("%1 wants one value, not a list").arg(it.key()));
    }
    auto has = [&inputs](const char* name) { return inputs.contains(QLatin1String(name)); };
    auto get = [&inputs](const char* name) { return inputs.value(QLatin1String(name)); };
    auto path_of = [&context](const QString& file) { return QDir(context.baseDir).filePath(file); };
    auto need = [&](const char* name) {
        if (!has(name))
            problem({}, QStringLiteral("%1 needs %2").arg(verb_name(verb), QLatin1String(name)));
        return has(name);
    };

    if (known.contains(u"switch") && need("switch")) {
        bool ok = false;
        const int n = get("switch").text().toInt(&ok);
        if (!ok || n < 1 || n > 8)
            problem(get("switch").at, QStringLiteral("switch is 1 to 8, not \"%1\"").arg(get("switch").text()));
        c.switchIndex = n - 1;
    }
    if (known.contains(u"action") && need("action")) {
        const QString a = get("action").text().toLower();
        if (verb == Verb::Switch) {
            const std::optional<command::SwitchAction> action = command::action_of_word(a);
            if (action)
                c.action = *action;
            else
                problem(get("action").at, QStringLiteral("a switch is on, off, jog or timer, not \"%1\"").arg(a));
        } else if (a == u"on" || a == u"off") {
            c.on = a == u"on";
        } else {
            problem(get("action").at, QStringLiteral("all is on or off, not \"%1\"").arg(a));
        }
    }
    if (has("room")) {
        bool ok = false;
        const int n = get("room").text().toInt(&ok);
        if (!ok || n < 1 || n > remote::kRooms)
            problem(get("room").at, QStringLiteral("room is 1 to 5, not \"%1\"").arg(get("room").text()));
        else
            c.room = n - 1;
    }
    if (known.contains(u"key") && need("key")) {
        const QString k = get("key").text();
        const std::optional<int> key = verb == Verb::Tv ? tv_key_of(k) : ac_key_of(k);
        if (!key)
            problem(get("key").at, QStringLiteral("no %1 key \"%2\"; the keys: %3")
                                       .arg(verb_name(verb), k, verb == Verb::Tv ? tv_key_list() : ac_key_list()));
        c.key = key.value_or(-1);
    }
    if (has("learn")) {
        const QString l = get("learn").text().toLower();
        if (l != u"true" && l != u"false")
            problem(get("learn").at, QStringLiteral("learn is true or false, not \"%1\"").arg(l));
        c.mode = l == u"true" ? remote::Mode::Learn : remote::Mode::Control;
    }
    if (verb == Verb::Raw && need("frame")) {
        c.frame = get("frame").text();
        // A password never stands in a plan or on a command line: {KY} is
        // filled in from the account's password.
        const QString ky = frame::get_field(c.frame, QStringLiteral("|KY"));
        const QString oy = frame::get_field(c.frame, QStringLiteral("|OY"));
        if ((!ky.isEmpty() && ky != u"{KY}") || !oy.isEmpty())
            problem(get("frame").at, QStringLiteral("a raw frame carries no password: write KY{KY} and no OY"));
        if (c.frame.contains(u'\n') || c.frame.contains(u'\r'))
            problem(get("frame").at, QStringLiteral("a frame is one line"));
        if (c.frame.isEmpty())
            problem(get("frame").at, QStringLiteral("the frame is empty"));
    }
    if (verb == Verb::Passwd) {
        std::optional<QString> newPassword;
        if (has("new_password_file")) {
            const Result<QString> line =
                first_line_of(path_of(get("new_password_file").text()), bounded_file::kPassword);
            if (line)
                newPassword = *line;
            else
                problem(get("new_password_file").at, QStringLiteral("new_password_file: %1").arg(line.error()));
        } else if (context.newPassword) {
            const Result<QString> given = context.newPassword();
            if (given)
                newPassword = *given;
            else
                problem({}, given.error());
        } else {
            problem({}, QStringLiteral("passwd needs new_password_file"));
        }
        if (newPassword) {
            // The console refuses an empty new password; a "|" would cut it
            // short in the frame, and the module keep what comes before it.
            const Result<void> change = account::password_change_refusal(*newPassword, *newPassword);
            if (!change)
                problem(get("new_password_file").at, QStringLiteral("passwd: %1").arg(refusal_words(change.error())));
            else if (const Result<void> taken = accounts::password_refusal(*newPassword); !taken)
                problem(get("new_password_file").at, QStringLiteral("the new password: %1").arg(taken.error()));
            c.newPassword = *newPassword;
        }
    }
    if (known.contains(u"day")) {
        const bool week = has("week") || has("week_file");
        if (verb == Verb::ScheduleSet && week) {
            if (has("day") && get("day").text() != u"week")
                problem(get("day").at, QStringLiteral("a whole week takes no day"));
            if (has("week") == has("week_file"))
                problem(get(has("week") ? "week" : "week_file").at, QStringLiteral("give week or week_file, not both"));
            if (has("slots") || has("slots_file"))
                problem(get(has("slots") ? "slots" : "slots_file").at, QStringLiteral("a whole week takes no slots"));
            const Input w = get(has("week") ? "week" : "week_file");
            const Result<QString> text =
                has("week") ? Result<QString>(w.text()) : first_line_of(path_of(w.text()), bounded_file::kWeek);
            if (!text) {
                problem(w.at, QStringLiteral("week_file: %1").arg(text.error()));
            } else if (text->size() != schedule::kLength) {
                problem(w.at, QStringLiteral("a week is 140 characters (7 days of 4 slots HHMMY or HHMMB), not %1")
                                  .arg(text->size()));
            } else {
                // Only what the console's boxes can send: every flag Y or B.
                for (int d = 1; d <= 7; ++d) {
                    const QString record = schedule::day_record(*text, d);
                    if (schedule::record_of(schedule::slots_of(record)) != record)
                        problem(
                            w.at,
                            QStringLiteral("%1 (%2): every slot ends in Y (on) or B (off)").arg(day_name(d), record));
                }
                c.week = *text;
            }
            c.day = 0;
        } else if (has("day") && get("day").text() == u"week") {
            // A query asks for the whole week whatever the day; a write of one needs it.
            if (verb == Verb::ScheduleSet)
                problem(get("day").at, QStringLiteral("a whole week needs week or week_file"));
            c.day = 0;
        } else if (need("day")) {
            const std::optional<int> d = day_of(get("day").text());
            if (!d)
                problem(get("day").at, QStringLiteral("a day is 1 (Sunday) to 7 (Saturday) or its name, not \"%1\"")
                                           .arg(get("day").text()));
            c.day = d.value_or(0);
        }
        if (verb == Verb::ScheduleSet && !week) {
            QStringList texts;
            Where at;
            if (has("slots") == has("slots_file")) {
                problem(get(has("slots") ? "slots" : "slots_file").at,
                        QStringLiteral("schedule-set of a day needs slots or slots_file (one of them)"));
            } else if (has("slots")) {
                texts = get("slots").values;
                at = get("slots").at;
            } else {
                at = get("slots_file").at;
                const Result<QStringList> lines = lines_of(path_of(get("slots_file").text()), bounded_file::kSlots);
                if (!lines)
                    problem(at, QStringLiteral("slots_file: %1").arg(lines.error()));
                for (const QString& l : lines.value_or(QStringList())) {
                    if (!l.trimmed().isEmpty())
                        texts << l;
                }
            }
            if (!texts.isEmpty() && texts.size() != schedule::kSlots)
                problem(at, QStringLiteral("a day has 4 slots, not %1").arg(texts.size()));
            for (qsizetype i = 0; i < texts.size() && i < schedule::kSlots; ++i) {
                const std::optional<schedule::Slot> s = slot_of(texts[i]);
                if (!s)
                    problem(at, QStringLiteral("slot %1: \"%2\" is not HH:MM on|off").arg(i + 1).arg(texts[i]));
                else
                    c.daySlots[static_cast<std::size_t>(i)] = *s;
            }
            if (texts.size() == schedule::kSlots && problems.isEmpty()) {
                if (const Result<void> writable = slots_refusal(c.daySlots); !writable)
                    problem(at, refusal_words(writable.error()));
            }
        }
    }
    if (!problems.isEmpty())
        return fail(std::move(problems));
    return c;
}

} // namespace cli
