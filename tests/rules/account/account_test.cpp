/*
 * Checks which refusal a new password typed twice gets, and that two equal, filled texts pass.
 */
#include "rules/account/account.h"
#include "support/window_support.h"

#include <gtest/gtest.h>

namespace {

// The refusal, or the empty text when the check passes.
QString why_not(const Result<void>& r)
{
    return r ? QString() : r.error();
}

TEST(PasswordChangeChecks, MismatchIsToldBeforeEmptiness)
{
    // For "" and "x" both faults apply and the mismatch is told; emptiness is told when both boxes
    // are empty.
    struct Case {
        const char* first;
        const char* second;
        const char* refusal;
    } cases[] = {
        {"", "", "新密码不能为空！"},
        {"", "x", "新密码不一致，请检查！"},
        {"Abc", "abc", "新密码不一致，请检查！"},
        {"abc", "abc ", "新密码不一致，请检查！"},
        {"abc", "abc", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(why_not(account::password_change_refusal(S(c.first), S(c.second))), S(c.refusal))
            << c.first << "/" << c.second;
}

} // namespace
