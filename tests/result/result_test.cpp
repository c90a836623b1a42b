#include "result/result.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>

namespace {

Result<int> parsed(const QString& text)
{
    bool ok = false;
    const int n = text.toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("not a number: ") + text);
    return n;
}

// A value and a failure are told apart, also when both are texts, and a
// failure passes up through a caller of another value type unchanged.
TEST(Result, HoldsTheValueOrTheReason)
{
    const Result<int> three = parsed(QStringLiteral("3"));
    ASSERT_TRUE(three.ok());
    EXPECT_EQ(*three, 3);
    EXPECT_EQ(three.value_or(-1), 3);

    const Result<int> bad = parsed(QStringLiteral("x"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a number: x");
    EXPECT_EQ(bad.value_or(-1), -1);

    // The value type is the error type: which side holds it still counts.
    const Result<QString> text = QStringLiteral("why");
    const Result<QString> failed = fail(QStringLiteral("why"));
    EXPECT_TRUE(text.ok());
    EXPECT_EQ(text.value(), "why");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "why");

    const auto doubled = [](const QString& in) -> Result<QString> {
        const Result<int> n = parsed(in);
        if (!n)
            return fail(n.error());
        return QString::number(*n * 2);
    };
    EXPECT_EQ(doubled(QStringLiteral("21")).value(), "42");
    EXPECT_EQ(doubled(QStringLiteral("z")).error(), "not a number: z");
}

// Success carries nothing; a failure its text, or a floor's own error struct.
TEST(Result, VoidAndErrorStructs)
{
    const Result<void> done;
    EXPECT_TRUE(done.ok());
    const Result<void> refused = fail(QStringLiteral("refused"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused");

    struct Kinded {
        enum { Missing, Denied } kind;
        QString path;
    };
    const Result<void, Kinded> denied = fail(Kinded{Kinded::Denied, QStringLiteral("/etc/x")});
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error().kind, Kinded::Denied);
    EXPECT_EQ(denied.error().path, "/etc/x");
}

// A value that can only move is moved out, not copied.
TEST(Result, MovesAValueOut)
{
    Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
    ASSERT_TRUE(made.ok());
    const std::unique_ptr<int> taken = std::move(made).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 7);
}

// Reading the side a result does not hold throws; it never yields an unset
// value or an empty reason.
TEST(Result, ReadingTheOtherSideThrows)
{
    const Result<int> bad = fail(QStringLiteral("no"));
    EXPECT_THROW((void)bad.value(), std::bad_variant_access);
    const Result<int> good = 1;
    EXPECT_THROW((void)good.error(), std::bad_variant_access);
    const Result<void> done;
    EXPECT_THROW((void)done.error(), std::bad_optional_access);
}

} // namespace
