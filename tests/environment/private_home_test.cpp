// Every test program, and every program a test starts, keeps to a home of
// its own: no test reaches the user's results store, Qt's settings or a
// session bus.
#include "support/child_process.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

QString account_home()
{
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? QDir(QString::fromLocal8Bit(pw->pw_dir)).canonicalPath() : QString();
}

bool inside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Runs a program as a test starts one: its standard output, and its exit
// status in *exitCode.
QString run(const QString& program, const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    support::end_with_test(p);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(10000)) << qPrintable(program);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

TEST(PrivateHome, TheProgramAndWhatItStartsKeepToAHomeOfTheirOwn)
{
    const QString home = QDir(qEnvironmentVariable("HOME")).canonicalPath();
    ASSERT_FALSE(home.isEmpty());
    EXPECT_NE(home, account_home()) << qPrintable(home);
    // Temporary folders are made inside it, and go with it.
    EXPECT_TRUE(inside(QDir(QDir::tempPath()).canonicalPath(), home)) << qPrintable(QDir::tempPath());

    // Where Qt and the client keep what they write: the store, QtProject.conf,
    // caches, runtime files.
    const struct {
        QStandardPaths::StandardLocation location;
        const char* what;
    } places[] = {
        {QStandardPaths::GenericDataLocation, "data (the results store)"},
        {QStandardPaths::GenericConfigLocation, "config (QtProject.conf)"},
        {QStandardPaths::GenericCacheLocation, "cache"},
        {QStandardPaths::RuntimeLocation, "runtime"},
    };
    for (const auto& p : places) {
        const QString at = QDir(QStandardPaths::writableLocation(p.location)).canonicalPath();
        EXPECT_TRUE(inside(at, home)) << p.what << ": " << qPrintable(at);
    }

    // A program the test starts sees the same home, and no bus of the user's.
    const QString seen =
        run(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$HOME\" "
                                                  "\"$XDG_DATA_HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_CACHE_HOME\" "
                                                  "\"$XDG_RUNTIME_DIR\" \"$TMPDIR\" \"$DBUS_SESSION_BUS_ADDRESS\"")});
    const QStringList lines = seen.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 7) << qPrintable(seen);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(inside(QDir(lines[i]).canonicalPath(), home)) << qPrintable(lines[i]);
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("unix:path=") + qEnvironmentVariable("XDG_RUNTIME_DIR")))
        << qPrintable(lines[5]);
}

// The scripts among the tests run through norvik-private-home: the command
// gets a fresh home, its exit status comes back (77 is CTest's "skipped"),
// and the home is gone when it ends.
TEST(PrivateHome, TheLauncherGivesAFreshHomeAndRemovesIt)
{
    const QString ours = qEnvironmentVariable("HOME");
    for (const int status : {0, 3, 77}) {
        int exitCode = -2;
        const QString out = run(QStringLiteral(NORVIK_PRIVATE_HOME_PATH),
                                {QStringLiteral("sh"), QStringLiteral("-c"),
                                 QStringLiteral("n=$(find \"$HOME\" -type f | wc -l); touch \"$HOME/left\"; "
                                                "echo \"$HOME\" $n; exit %1")
                                     .arg(status)},
                                &exitCode);
        const QStringList seen = out.split(QLatin1Char(' '));
        EXPECT_EQ(exitCode, status);
        ASSERT_EQ(seen.size(), 2) << qPrintable(out);
        const QString home = seen[0];
        EXPECT_NE(home, ours);
        EXPECT_EQ(seen[1].trimmed(), QStringLiteral("0")) << "a home that held files at the start";
        EXPECT_FALSE(QFileInfo::exists(home)) << "left behind: " << qPrintable(home);
    }
}

} // namespace
