#pragma once

#include "result/result.h"

#include <QList>
#include <QString>

#include <optional>

// An accounts file names many modules for the command-line client and the
// simulator: one module per line as ACCOUNT:PASSWORD (the password runs to
// the end of the line; see password_refusal), UTF-8.
// Blank lines and lines starting with "#" are skipped. Passwords live in such
// files, never on a command line.
namespace accounts {

// The most characters of an account: what the console's account box holds.
inline constexpr qsizetype kMaxLength = 5;

struct Account {
    QString id;
    QString password;
};

struct AccountsFile {
    QList<Account> accounts;
    bool readable_by_others = false; // group or world may read the file
};
// The accounts, or "FILE:LINE: reason".
using Read = Result<AccountsFile>;

Read read_file(const QString& path);
// The same rules over a text already read; `origin` names it in errors.
Read read_text(const QString& text, const QString& origin);

// A password holds no "|", which would end its field in a frame, and no
// control character: whether one is taken, or why not (never the password
// itself). The console's password boxes keep their own rules.
Result<void> password_refusal(const QString& password);

// The modules a simulator makes when asked for a count: accounts 00001 up
// (five digits, as the console's account box holds), each with the password
// "pw" followed by its account.
QList<Account> generated(int count);

// The file text for a list of accounts.
QString to_text(const QList<Account>& list);

} // namespace accounts
