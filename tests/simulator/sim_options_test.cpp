// norvik-sim's command line: the modules it is given, from the command line
// or from a file, by one rule.
#include "simulator/sim_options.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

SimCommandLine parse(const QStringList& arguments)
{
    return parse_sim_command_line(QStringList{"norvik-sim"} + arguments);
}

TEST(SimOptions, ModulesFromTheCommandLineAndFromAFileKeepOneRule)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto file = [&dir](const QByteArray& text) {
        const QString path = dir.filePath(QStringLiteral("m%1.txt").arg(qHash(text)));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
        return path;
    };
    const struct {
        const char* module; // as --module gives it and as a file's line
        const char* why; // empty: taken
    } cases[] = {
        {"00005:pw", ""},
        {"1:x", ""},
        {"000055555:pw", "an account is 1 to 5 characters, not \"000055555\""},
        {"00005:", "the account 00005 has an empty password"},
        {"00|05:pw", "cannot hold \"|\""},
    };
    for (const auto& c : cases) {
        for (const QStringList& args :
             {QStringList{"--module", c.module}, QStringList{"--modules", file(QByteArray(c.module) + "\n")}}) {
            SCOPED_TRACE(args.join(u' ').toStdString());
            const SimCommandLine r = parse(args);
            if (*c.why == 0) {
                EXPECT_EQ(r.action, SimCommandLine::Action::Run) << r.error.toStdString();
                EXPECT_EQ(r.config.modules.size(), 1);
            } else {
                EXPECT_EQ(r.action, SimCommandLine::Action::UsageError);
                EXPECT_TRUE(r.error.startsWith(args[0] + ": ") && r.error.contains(QString::fromUtf8(c.why)))
                    << r.error.toStdString();
            }
        }
    }
    const SimCommandLine twice = parse({"--module", "00005:a", "--modules", file("00007:b\n00005:c\n")});
    EXPECT_EQ(twice.error, "--modules: the account 00005 is given twice");
}

TEST(SimOptions, TheLargestCountOfGeneratedModules)
{
    const SimCommandLine r = parse({"--modules", "99999"});
    ASSERT_EQ(r.action, SimCommandLine::Action::Run) << r.error.toStdString();
    EXPECT_EQ(r.config.modules.size(), 99999);
    EXPECT_EQ(r.config.modules.value("99999").password, "pw99999");
    EXPECT_EQ(parse({"--modules", "100000"}).action, SimCommandLine::Action::UsageError);
}

} // namespace
