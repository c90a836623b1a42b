#include "protocol/printable.h"

#include <gtest/gtest.h>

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

} // namespace
