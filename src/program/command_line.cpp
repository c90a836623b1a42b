/*
 * Builds a program's help, version and error texts and sets up its QCommandLineParser. help_text
 * and parse walk the same option list, so a new entry is listed and accepted at once. Nothing here
 * prints or exits: the texts are returned, and a failed parse comes back as a reason that
 * usage_error can format.
 */
#include "program/command_line.h"

#include "protocol/printable.h"

namespace command_line {

namespace {

// Help starts after 28 characters, which leaves 51 for each wrapped line.
constexpr qsizetype kHelpColumn = 28;
constexpr qsizetype kWidth = 79;

QString option_column(const Option& option)
{
    QString shortName;
    QString longName;
    for (const QString& name : option.names) {
        if (name.size() == 1)
            shortName = QStringLiteral("-") + name;
        else if (longName.isEmpty())
            longName = QStringLiteral("--") + name;
    }
    // Six spaces are as wide as "  -h, ", so long names line up with or without a short one.
    QString column = shortName.isEmpty() ? QStringLiteral("      ") : QStringLiteral("  %1, ").arg(shortName);
    column += longName.isEmpty() ? shortName : longName;
    if (!option.valueName.isEmpty())
        column += u'=' + option.valueName;
    return column;
}

// Words of text from column indent on, wrapped at the line width.
QString wrapped(const QString& text, qsizetype indent)
{
    QString out;
    qsizetype column = indent;
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < words.size(); ++i) {
        // The 1 is the space before the word. A word too long for any line is kept whole and runs
        // over the width.
        if (i > 0 && column + 1 + words[i].size() > kWidth) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
        } else if (i > 0) {
            out += u' ';
            ++column;
        }
        out += words[i];
        column += words[i].size();
    }
    return out;
}

} // namespace

Option help_option()
{
    return {{QStringLiteral("h"), QStringLiteral("help")}, {}, QStringLiteral("show this help and exit"), {}};
}

Option version_option()
{
    return {{QStringLiteral("version")}, {}, QStringLiteral("show the version and exit"), {}};
}

QString version()
{
    return QStringLiteral(NORVIK_VERSION);
}

QString help_text(const Program& program)
{
    // One arg call with all three values fills the markers in a single pass, so a "%1" inside the
    // summary stays as it is.
    QString out = QStringLiteral("Usage: %1 %2\n%3\n").arg(program.name, program.usage, wrapped(program.summary, 0));
    if (!program.details.isEmpty())
        out += u'\n' + program.details + u'\n';
    out += QStringLiteral("\nOptions:\n");
    for (const Option& option : program.options) {
        const QString column = option_column(option);
        out += column;
        // Keeps at least two spaces before the help: a column of 26 characters still fits, one of
        // 27 sends the help to the next line.
        if (column.size() + 2 > kHelpColumn)
            out += u'\n' + QString(kHelpColumn, u' ');
        else
            out += QString(kHelpColumn - column.size(), u' ');
        // The default is joined before wrapping, so it counts towards the line width.
        QString help = option.help;
        if (!option.defaultValue.isEmpty())
            help += QStringLiteral(" (default: %1)").arg(option.defaultValue);
        out += wrapped(help, kHelpColumn) + u'\n';
    }
    return out;
}

QString version_text(const Program& program)
{
    return QStringLiteral("%1 %2\n").arg(program.name, version());
}

QString usage_error(const Program& program, const QString& why)
{
    return QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(program.name, printable::escaped(why));
}

Result<void> parse(QCommandLineParser& parser, const Program& program, const QStringList& arguments)
{
    parser.setSingleDashWordOptionMode(program.singleDash);
    for (const Option& option : program.options) {
        QCommandLineOption o(option.names, option.help, option.valueName, option.defaultValue);
        parser.addOption(o);
    }
    // Unlike process(), parse() returns on an error and does not act on help or version; the
    // caller has to check for those options.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    // Positional arguments are known only after parsing, so this check comes last.
    if (!program.takesArguments && !parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    return {};
}

} // namespace command_line
