// Test entry point: a QApplication on the offscreen platform, so widget tests
// run without a display. gtest_discover_tests runs this program without the
// test's ENVIRONMENT, so the platform is chosen here when none is set, and so
// is the runtime folder, which Qt would otherwise make in /tmp and leave there.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", NORVIK_TEST_RUNTIME_DIR);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norvik-console-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
