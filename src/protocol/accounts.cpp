/*
 * Turns account text into a checked list and back, and makes numbered lists. A file is read under
 * a size limit, decoded as UTF-8 and parsed line by line; the first bad line ends the parse with
 * its position, so a caller gets the whole list or none of it. Its permissions are looked at only
 * after a successful parse.
 */
#include "protocol/accounts.h"

#include "protocol/bounded_file.h"
#include "protocol/frame.h"

#include <QFile>
#include <QFileDevice>
#include <QSet>

#include <algorithm>

namespace accounts {

Result<void> password_refusal(const QString& password)
{
    const auto control = [](QChar c) { return c.category() == QChar::Other_Control; };
    if (!frame::fits_field(password) || std::any_of(password.begin(), password.end(), control))
        return fail(QStringLiteral("a password holds neither \"|\" nor a control character"));
    return {};
}

Read read_text(const QString& text, const QString& origin)
{
    AccountsFile out;
    QSet<QString> seen;
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        // Cut before the password is checked: a CR left by a CR LF file is a control character and
        // would have the line refused.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(u'#'))
            continue;
        const auto refuse = [&](const QString& why) {
            return fail(QStringLiteral("%1:%2: %3").arg(origin).arg(n + 1).arg(why));
        };
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            return refuse(QStringLiteral("expected ACCOUNT:PASSWORD"));
        const QString id = line.left(colon).trimmed();
        if (id.isEmpty())
            return refuse(QStringLiteral("the account is empty"));
        if (!frame::fits_field(id))
            return refuse(QStringLiteral("an account cannot hold \"|\""));
        // Everything after the first colon, blanks included: "00001: a:b" gives account 00001 and
        // password " a:b". Only the account is trimmed.
        if (const Result<void> taken = password_refusal(line.mid(colon + 1)); !taken)
            return refuse(QStringLiteral("account %1: %2").arg(id, taken.error()));
        if (seen.contains(id))
            return refuse(QStringLiteral("account %1 is listed twice").arg(id));
        seen.insert(id);
        out.accounts.append({id, line.mid(colon + 1)});
    }
    if (out.accounts.isEmpty())
        return fail(QStringLiteral("%1: no accounts in the file").arg(origin));
    return out;
}

Read read_file(const QString& path)
{
    const bounded_file::Read read = bounded_file::read(path, bounded_file::kAccounts);
    if (!read)
        return fail(read.error());
    Read out = read_text(QString::fromUtf8(*read), path);
    // Mode 0640 sets the flag, 0600 does not; the accounts are returned either way.
    if (out)
        out->readable_by_others = (QFile(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) !=
                                  QFileDevice::Permissions();
    return out;
}

QList<Account> generated(int count)
{
    QList<Account> out;
    out.reserve(count);
    for (int i = 1; i <= count; ++i) {
        // Padded with zeros to five digits: 7 gives 00007 with password pw00007.
        const QString id = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
        out.append({id, QStringLiteral("pw") + id});
    }
    return out;
}

QString to_text(const QList<Account>& list)
{
    QString text;
    // The newline after the last account leaves an empty piece when read_text splits the text,
    // which it skips as blank. An empty list gives an empty text, which read_text refuses.
    for (const Account& a : list)
        text += a.id + u':' + a.password + u'\n';
    return text;
}

} // namespace accounts
