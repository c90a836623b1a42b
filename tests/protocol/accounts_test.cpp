/*
 * Reads account lists from text, first a good one and then bad ones, each of which must end in an
 * error that starts with the file and, where one line is to blame, its number. It then turns 200
 * generated accounts into text and reads them back, so the writer and the reader have to agree on
 * the format.
 */
#include "protocol/accounts.h"

#include <gtest/gtest.h>

namespace {

TEST(AccountsFile, ReadsAccountsAndRefusesBadLines)
{
    const accounts::Read ok = accounts::read_text(
        QStringLiteral("# modules of bench 3\r\n00001:pw:with:colons\r\n\r\n  00002 :  spaced \n"), "a.txt");
    ASSERT_TRUE(ok) << ok.error().toStdString();
    ASSERT_EQ(ok->accounts.size(), 2);
    // The line is split at its first colon. What follows is the password, with further colons and
    // spaces kept, while spaces around the account are dropped.
    EXPECT_EQ(ok->accounts[0].password, "pw:with:colons");
    EXPECT_EQ(ok->accounts[1].id, "00002");
    EXPECT_EQ(ok->accounts[1].password, "  spaced ");

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"00001:a\nno colon\n", "a.txt:2: expected ACCOUNT:PASSWORD"},
        {"00001:a\n00001:b\n", "a.txt:2: account 00001 is listed twice"},
        {":pw\n", "a.txt:1: the account is empty"},
        {"# nothing\n", "a.txt: no accounts"},
        {"00001:a\n00002:pw|SLLD\n", "a.txt:2: account 00002: a password holds neither \"|\" nor a control character"},
        {"00001:p\tw\n", "a.txt:1: account 00001: a password holds neither"},
        {"00001:pw\x1b[2J\n", "a.txt:1: account 00001: a password holds neither"},
        {"00001:pw\u0085\n", "a.txt:1: account 00001: a password holds neither"}, // a C1 control
    };
    for (const auto& b : bad) {
        const accounts::Read r = accounts::read_text(QString::fromUtf8(b.text), "a.txt");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().startsWith(QString::fromUtf8(b.error))) << r.error().toStdString();
        // An error may name the account but not repeat what follows the colon.
        EXPECT_FALSE(r.error().contains("pw")) << "a password in the error";
    }
    const QList<accounts::Account> made = accounts::generated(200);
    EXPECT_EQ(accounts::read_text(accounts::to_text(made), "g")->accounts.size(), 200);
    EXPECT_EQ(made.last().id, "00200");
}

} // namespace
