#include "protocol/printable.h"

#include "program/terminal.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Text (not bytes: the simulator's log tests those) as a terminal or a
// comment gets it: what it would act on is written out, the rest stays.
TEST(Printable, EscapesWhatATerminalWouldActOn)
{
    const struct {
        QString text;
        const char* shown;
    } cases[] = {
        {QStringLiteral("\x1b]0;owned\x07\x1b[2J"), "\\e]0;owned\\a\\e[2J"},
        {QStringLiteral("a\r\nb\tc\vd\fe\bf"), "a\\r\\nb\\tc\\vd\\fe\\bf"},
        {QString(QChar(0)) + QStringLiteral("\x01\x1f\x7f"), "\\x00\\x01\\x1F\\x7F"},
        {QStringLiteral("\\e is not ESC"), "\\\\e is not ESC"},
        {QStringLiteral("\u009b2J \u0085 \u2028 \u2029 \u202e \u200b \ue000"),
         "\\u{009B}2J \\u{0085} \\u{2028} \\u{2029} \\u{202E} \\u{200B} \\u{E000}"},
        {QString(QChar(0xDC41)) + QChar(0xD800), "\\u{DC41}\\u{D800}"}, // lone surrogates
        {QStringLiteral("模式 \U0001F600 é ~"), "模式 \U0001F600 é ~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable::escaped(c.text).toStdString(), c.shown);
}

// A server's message of several lines prints as its lines, each escaped;
// a line after the first never starts where the program's own lines do.
TEST(Printable, AMessageOfSeveralLinesPrintsAsItsLines)
{
    const struct {
        QString text;
        const char* shown;
    } cases[] = {
        {QStringLiteral("QPSQL: Unable to connect: connection to server failed: Connection refused\n\tIs the server "
                        "running on that host?\n"),
         "QPSQL: Unable to connect: connection to server failed: Connection refused\n    Is the server running on "
         "that host?"},
        {QStringLiteral("one\r\ntwo\rthree\n\n  four  "), "one\n    two\n    three\n    four"},
        {QStringLiteral("no run 7"), "no run 7"},
        {QStringLiteral("x\n\x1b]0;owned\x07\tnorvik-cli: fake\u2028"),
         "x\n    \\e]0;owned\\a\\tnorvik-cli: fake\\u{2028}"},
        {QStringLiteral("\n\t\n"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        {
            Terminal t(f);
            t.lines(c.text).flush();
        }
        std::rewind(f);
        QFile in;
        ASSERT_TRUE(in.open(f, QIODevice::ReadOnly));
        EXPECT_EQ(in.readAll().toStdString(), c.shown);
        in.close();
        std::fclose(f);
    }
}

} // namespace
