// Test entry point: a QApplication on the offscreen platform, so widget tests
// run without a display. gtest_discover_tests runs this program without the
// test's ENVIRONMENT, so the platform is chosen here when none is set. Every
// run, and every program a test starts, gets a home of its own.
#include "support/private_home.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
    const support::PrivateHome home;
    if (!home.ok()) {
        std::fprintf(stderr, "no private home for the tests: %s\n", qPrintable(home.error()));
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvik-console-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
